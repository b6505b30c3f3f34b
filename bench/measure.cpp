// Runs one command with its output discarded and prints, on one line:
//   user_seconds system_seconds wall_seconds peak_rss_kib exit_status
//
//   bench_measure COMMAND [ARGUMENTS...]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_measure COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_measure: fork");
        return 2;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[1], argv + 1);
        // execvp returns only when it fails, so reaching this line means the command never
        // started; 127 is the status a shell gives for that. _exit skips the atexit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also fills in the resource usage of this one child,
    // including descendants it waited for itself.
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("bench_measure: wait4");
        return 2;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A command killed by signal 9 prints 137, as a shell would report it.
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.3f %.3f %.3f %ld %d\n", Seconds(usage.ru_utime), Seconds(usage.ru_stime), wall,
                usage.ru_maxrss, exit_status);
    return 0;
}
