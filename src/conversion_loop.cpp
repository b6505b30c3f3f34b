/*
 * Asks for input images and an output file, and hands each image to ConvertImageFile until the
 * user cancels a dialog. RunConversionLoop only repeats RunConversionCycle, whose false result
 * ends the loop. The path strings belong to the dialogs, so both owners must stay alive until the
 * conversions are done.
 */
#include "conversion_loop.h"

#include "image_conversion.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_native_dialog.h>

#include <memory>

namespace {

using DialogOwner = std::shared_ptr<ALLEGRO_FILECHOOSER>;

DialogOwner CreateDialog(const char* title, const char* patterns, int mode)
{
    return DialogOwner(al_create_native_file_dialog(nullptr, title, patterns, mode),
                       al_destroy_native_file_dialog);
}

// A dialog that could not be created counts as cancelled.
bool ShowDialog(const std::shared_ptr<ALLEGRO_DISPLAY>& display, const DialogOwner& dialog)
{
    return dialog && al_show_native_file_dialog(display.get(), dialog.get());
}

}  // namespace

bool RunConversionCycle()
{
    // Never holds a display: the dialogs have no owner window.
    const std::shared_ptr<ALLEGRO_DISPLAY> display;

    const DialogOwner open_dialog = CreateDialog("Drossimark: Select Image File", "*.*",
                                                 ALLEGRO_FILECHOOSER_FILE_MUST_EXIST);
    if (!ShowDialog(display, open_dialog))
        return false;
    const int input_count = al_get_native_file_dialog_count(open_dialog.get());
    if (input_count == 0)
        return false;

    const DialogOwner save_dialog =
        CreateDialog("Drossimark: Save BMP As", "*.bmp", ALLEGRO_FILECHOOSER_SAVE);
    if (!ShowDialog(display, save_dialog))
        return false;
    if (al_get_native_file_dialog_count(save_dialog.get()) != 1)
        return false;

    const char* output_path = al_get_native_file_dialog_path(save_dialog.get(), 0);
    // Every image goes to the same path and replaces what was there, so after several inputs the
    // last one written remains.
    for (int i = 0; i < input_count; ++i)
        ConvertImageFile(al_get_native_file_dialog_path(open_dialog.get(), i), output_path);
    // True even after a failed conversion, which ConvertImageFile has already shown to the user,
    // so the dialogs open again.
    return true;
}

void RunConversionLoop()
{
    while (RunConversionCycle()) {
    }
}
