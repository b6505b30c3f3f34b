// A stand-in for Allegro's native dialogs, preloaded (LD_PRELOAD) into the real drossimark
// binary by the end-to-end tests and the benchmarks. It answers the file dialogs from a script,
// records every call it takes over, answers message boxes at once, and can make chosen core
// calls fail or report another bitmap size. No GTK window is ever shown while it is loaded.
//
// Environment (each optional):
//   DROSSIMARK_STANDIN_ANSWERS      file; line n answers the n-th al_show_native_file_dialog:
//                                   "cancel", or "ok" then zero or more TAB-separated paths.
//                                   Past the last line every show is a cancel.
//   DROSSIMARK_STANDIN_LOG          file to which each call is appended as one line (below).
//   DROSSIMARK_STANDIN_FAIL         comma-separated calls that answer failure: al_install_system,
//                                   al_install_keyboard, al_install_mouse, al_init_image_addon
//                                   (false), al_create_native_file_dialog (null).
//   DROSSIMARK_STANDIN_BITMAP_SIZE  "WxH" (signed integers): what al_get_bitmap_width and
//                                   al_get_bitmap_height answer to the tool's own code. Calls from
//                                   Allegro itself always get the real size.
//
// Log lines: the call's name, then TAB-separated key=value fields. A value is `null` for a null
// pointer, a bare word or number, or a double-quoted string in which backslash, double quote,
// TAB, CR and LF are escaped as \\ \" \t \r \n (all other bytes are kept as they are).
//   al_install_system            version=N answer=true|false
//   al_install_keyboard          answer=true|false            (also al_install_mouse,
//                                                               al_init_image_addon)
//   al_create_native_file_dialog dialog=ID initial_path=S title=S patterns=S mode=N
//                                (dialog=0 when it answered null)
//   al_show_native_file_dialog   dialog=ID display=null|set answer=ok|cancel paths=N
//   al_get_native_file_dialog_count dialog=ID answer=N
//   al_get_native_file_dialog_path  dialog=ID index=N answer=S
//   al_destroy_native_file_dialog dialog=ID                   (0 for null)
//   al_show_native_message_box   display=null|set title=S heading=S text=S buttons=S flags=N
//                                answer=1
//   al_get_bitmap_width          answer=N source=real|standin (only calls from the tool's code;
//                                also al_get_bitmap_height)

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_native_dialog.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct FakeDialog {
    int id;
    std::vector<std::string> paths;
};

std::string Quoted(const char* text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *p; break;
        }
    }
    return out + "\"";
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

// Everything the stand-in remembers, read from the environment once.
class StandIn {
public:
    static StandIn& Get()
    {
        static StandIn instance;
        return instance;
    }

    std::mutex mutex;
    int next_dialog_id = 1;

    bool Fails(const char* call) const
    {
        for (const auto& name : fail_)
            if (name == call)
                return true;
        return false;
    }

    // The next scripted answer: ok with its paths, or cancel (no paths).
    bool NextAnswer(std::vector<std::string>& paths, std::string& note)
    {
        paths.clear();
        if (next_answer_ >= answers_.size())
            return false;
        std::string line = answers_[next_answer_++];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields = Split(line, '\t');
        if (fields[0] == "ok") {
            paths.assign(fields.begin() + 1, fields.end());
            return true;
        }
        if (fields[0] != "cancel")
            note = "unrecognised answer line " + std::to_string(next_answer_);
        return false;
    }

    void Log(const std::string& line) const
    {
        if (log_path_.empty())
            return;
        // One write per line on an O_APPEND descriptor, so lines never interleave.
        const int fd = open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        const std::string whole = line + "\n";
        const ssize_t written = write(fd, whole.data(), whole.size());
        (void)written;
        close(fd);
    }

    bool has_size = false;
    int width = 0;
    int height = 0;

private:
    StandIn()
    {
        if (const char* path = Env("DROSSIMARK_STANDIN_LOG"))
            log_path_ = path;
        if (const char* path = Env("DROSSIMARK_STANDIN_ANSWERS")) {
            std::ifstream in(path, std::ios_base::binary);
            for (std::string line; std::getline(in, line);)
                answers_.push_back(line);
        }
        if (const char* list = Env("DROSSIMARK_STANDIN_FAIL")) {
            for (std::string name : Split(list, ',')) {
                const auto first = name.find_first_not_of(" \t");
                const auto last = name.find_last_not_of(" \t");
                if (first != std::string::npos)
                    fail_.push_back(name.substr(first, last - first + 1));
            }
        }
        if (const char* size = Env("DROSSIMARK_STANDIN_BITMAP_SIZE")) {
            char* end = nullptr;
            const long w = std::strtol(size, &end, 10);
            if (end && (*end == 'x' || *end == 'X')) {
                char* end2 = nullptr;
                const long h = std::strtol(end + 1, &end2, 10);
                if (end2 != end + 1 && *end2 == '\0') {
                    has_size = true;
                    width = static_cast<int>(w);
                    height = static_cast<int>(h);
                }
            }
        }
    }

    std::string log_path_;
    std::vector<std::string> answers_;
    std::size_t next_answer_ = 0;
    std::vector<std::string> fail_;
};

template <typename Function>
Function Next(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        const char* error = dlerror();
        StandIn::Get().Log(std::string("standin-error\tmissing=") + Quoted(name) +
                           "\terror=" + Quoted(error));
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

const char* Bool(bool value)
{
    return value ? "true" : "false";
}

// A start-up step: fails when asked to, else passes on to Allegro.
template <typename... Args>
bool StartupStep(const char* name, const std::string& extra, Args... args)
{
    StandIn& standin = StandIn::Get();
    // Allegro's own start-up runs outside the lock.
    const bool answer = !standin.Fails(name) && Next<bool (*)(Args...)>(name)(args...);
    std::lock_guard<std::mutex> lock(standin.mutex);
    standin.Log(std::string(name) + extra + "\tanswer=" + Bool(answer));
    return answer;
}

// True when the address lies in the executable's own code, not in a shared library.
bool InMainProgram(const void* address)
{
    struct Query {
        std::uintptr_t address;
        bool found;
    } query{reinterpret_cast<std::uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* q = static_cast<Query*>(data);
            // The first object listed is the executable itself.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (q->address >= start && q->address < start + segment.p_memsz)
                    q->found = true;
            }
            return 1;
        },
        &query);
    return query.found;
}

int BitmapSize(const char* name, ALLEGRO_BITMAP* bitmap, bool want_width, const void* caller)
{
    StandIn& standin = StandIn::Get();
    const int real = Next<int (*)(ALLEGRO_BITMAP*)>(name)(bitmap);
    if (!InMainProgram(caller))
        return real;
    std::lock_guard<std::mutex> lock(standin.mutex);
    const int answer = standin.has_size ? (want_width ? standin.width : standin.height) : real;
    standin.Log(std::string(name) + "\tanswer=" + std::to_string(answer) +
                "\tsource=" + (standin.has_size ? "standin" : "real"));
    return answer;
}

}  // namespace

extern "C" {

bool al_install_system(int version, int (*atexit_ptr)(void (*)(void)))
{
    return StartupStep("al_install_system", "\tversion=" + std::to_string(version), version,
                       atexit_ptr);
}

bool al_install_keyboard(void)
{
    return StartupStep("al_install_keyboard", "");
}

bool al_install_mouse(void)
{
    return StartupStep("al_install_mouse", "");
}

bool al_init_image_addon(void)
{
    return StartupStep("al_init_image_addon", "");
}

int al_get_bitmap_width(ALLEGRO_BITMAP* bitmap)
{
    return BitmapSize("al_get_bitmap_width", bitmap, true, __builtin_return_address(0));
}

int al_get_bitmap_height(ALLEGRO_BITMAP* bitmap)
{
    return BitmapSize("al_get_bitmap_height", bitmap, false, __builtin_return_address(0));
}

ALLEGRO_FILECHOOSER* al_create_native_file_dialog(const char* initial_path, const char* title,
                                                  const char* patterns, int mode)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    FakeDialog* dialog = nullptr;
    if (!standin.Fails("al_create_native_file_dialog"))
        dialog = new FakeDialog{standin.next_dialog_id++, {}};
    standin.Log("al_create_native_file_dialog\tdialog=" + std::to_string(dialog ? dialog->id : 0) +
                "\tinitial_path=" + Quoted(initial_path) + "\ttitle=" + Quoted(title) +
                "\tpatterns=" + Quoted(patterns) + "\tmode=" + std::to_string(mode));
    return reinterpret_cast<ALLEGRO_FILECHOOSER*>(dialog);
}

bool al_show_native_file_dialog(ALLEGRO_DISPLAY* display, ALLEGRO_FILECHOOSER* chooser)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    auto* dialog = reinterpret_cast<FakeDialog*>(chooser);
    std::vector<std::string> paths;
    std::string note;
    const bool ok = standin.NextAnswer(paths, note);
    if (dialog)
        dialog->paths = paths;
    standin.Log("al_show_native_file_dialog\tdialog=" + std::to_string(dialog ? dialog->id : 0) +
                "\tdisplay=" + (display ? "set" : "null") + "\tanswer=" + (ok ? "ok" : "cancel") +
                "\tpaths=" + std::to_string(paths.size()) +
                (note.empty() ? "" : "\tnote=" + Quoted(note.c_str())));
    return ok && dialog;
}

int al_get_native_file_dialog_count(const ALLEGRO_FILECHOOSER* chooser)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    const auto* dialog = reinterpret_cast<const FakeDialog*>(chooser);
    const int count = dialog ? static_cast<int>(dialog->paths.size()) : 0;
    standin.Log("al_get_native_file_dialog_count\tdialog=" +
                std::to_string(dialog ? dialog->id : 0) + "\tanswer=" + std::to_string(count));
    return count;
}

const char* al_get_native_file_dialog_path(const ALLEGRO_FILECHOOSER* chooser, size_t index)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    const auto* dialog = reinterpret_cast<const FakeDialog*>(chooser);
    const char* path =
        (dialog && index < dialog->paths.size()) ? dialog->paths[index].c_str() : nullptr;
    standin.Log("al_get_native_file_dialog_path\tdialog=" +
                std::to_string(dialog ? dialog->id : 0) + "\tindex=" + std::to_string(index) +
                "\tanswer=" + Quoted(path));
    return path;
}

void al_destroy_native_file_dialog(ALLEGRO_FILECHOOSER* chooser)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    auto* dialog = reinterpret_cast<FakeDialog*>(chooser);
    standin.Log("al_destroy_native_file_dialog\tdialog=" +
                std::to_string(dialog ? dialog->id : 0));
    delete dialog;
}

int al_show_native_message_box(ALLEGRO_DISPLAY* display, const char* title, const char* heading,
                               const char* text, const char* buttons, int flags)
{
    StandIn& standin = StandIn::Get();
    std::lock_guard<std::mutex> lock(standin.mutex);
    standin.Log(std::string("al_show_native_message_box\tdisplay=") + (display ? "set" : "null") +
                "\ttitle=" + Quoted(title) + "\theading=" + Quoted(heading) +
                "\ttext=" + Quoted(text) + "\tbuttons=" + Quoted(buttons) +
                "\tflags=" + std::to_string(flags) + "\tanswer=1");
    return 1;
}

}  // extern "C"
