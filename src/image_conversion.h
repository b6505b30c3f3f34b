#pragma once

// Converts one image file into an 8-bit BMP in the built-in palette. Failures are shown to
// the user in a message box; nothing is returned.
void ConvertImageFile(const char* input_path, const char* output_path);
