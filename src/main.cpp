/*
 * Starts the Allegro parts the converter needs, then runs the dialog loop inside an exception trap
 * whose result becomes the exit status.
 */
#include "conversion_loop.h"
#include "util/exception_trap.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <functional>

int main()
{
    // Allegro registers its own shutdown with atexit, so nothing is uninstalled here.
    if (!al_init())
        ReportStartupError("al_init()");
    // The keyboard, mouse and image addon depend on al_init, so it comes first.
    if (!al_install_keyboard())
        ReportStartupError("al_install_keyboard()");
    if (!al_install_mouse())
        ReportStartupError("al_install_mouse()");
    if (!al_init_image_addon())
        ReportStartupError("al_init_image_addon()");

    int status;
    {
        const std::function<void()> loop = &RunConversionLoop;
        status = tevk::ExceptionTrapVoid(loop);
    }
    return status;
}
