/*
 * Turns an escaped exception into a log on standard output and a return code, and ends the process
 * after a start-up failure.
 */
#include "exception_trap.h"

#include <allegro5/allegro_native_dialog.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

namespace tevk {

int ExceptionTrap(const std::function<int()>& work)
{
    try {
        if (!work)
            throw std::bad_function_call();
        return work();
    } catch (const std::exception& e) {
        std::cout << "Uncaught standard exception" << std::endl;
        // typeid looks through the reference to the thrown type, so a std::bad_alloc is named as
        // such and not as std::exception.
        std::cout << typeid(e).name() << ": " << e.what() << std::endl;
        return 10;
    } catch (...) {
        std::cout << "Uncaught non-standard exception" << std::endl;
        return 20;
    }
}

}  // namespace tevk

void ReportStartupError(const char* step)
{
    // Works even when Allegro itself did not start; its answer does not matter.
    al_show_native_message_box(nullptr, "Startup Error", "Error in application startup:", step,
                               nullptr, ALLEGRO_MESSAGEBOX_ERROR);
    std::exit(1);
}
