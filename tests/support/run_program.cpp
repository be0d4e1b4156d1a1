#include "run_program.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "emulator.hpp"
#include "image_builder.hpp"

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvdis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string orvdis_binary() {
    return ORVDIS_BINARY;
}

namespace {

const std::vector<std::string>& emulator_command() {
    static const std::vector<std::string> words = {ORVDIS_EMULATOR_WORDS};
    return words;
}

// A command named without a slash, as the emulator is, looked up in PATH.
std::string find_in_path(const std::string& command) {
    if (command.find('/') != std::string::npos) {
        return command;
    }
    const char* const path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        end = end == std::string::npos ? dirs.size() : end;
        const fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / command;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        pos = end + 1;
    }
    return command;
}

}  // namespace

bool under_emulator() {
    return !emulator_command().empty();
}

namespace {

// Makes the FIFO and starts its writer, which blocks in open until the
// program opens the FIFO for reading. Returns the writer's process id.
pid_t start_fifo_writer(const fs::path& fifo, const std::string& bytes, std::size_t piece) {
    if (mkfifo(fifo.c_str(), 0666) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const std::size_t size = piece == 0 ? bytes.size() - done : std::min(piece, bytes.size() - done);
            const ssize_t n = write(fd, bytes.data() + done, size);
            if (n <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(n);
            if (piece != 0) {
                usleep(1000);
            }
        }
        _exit(fd >= 0 ? 0 : 1);
    }
    return pid;
}

// A writer still blocked in open (the program never read the FIFO) is
// ended here rather than left behind.
void stop_fifo_writer(pid_t pid) {
    kill(pid, SIGKILL);
    int ignored = 0;
    waitpid(pid, &ignored, 0);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    TempDir capture;
    const std::string out_path =
        options.stdout_path.empty() ? (capture.path() / "stdout").string() : options.stdout_path;
    const std::string err_path = (capture.path() / "stderr").string();

    // Under an emulator the program is its argument, and the emulator
    // sets the program's own variables.
    std::vector<std::string> words = emulator_command();
    if (!words.empty()) {
        words.front() = find_in_path(words.front());
        for (const std::string& var : options.environment) {
            words.insert(words.end(), {"-E", var});
        }
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** var = environ; *var != nullptr; ++var) {
        envp.push_back(*var);
    }
    if (!under_emulator()) {
        for (const std::string& var : options.environment) {
            envp.push_back(const_cast<char*>(var.c_str()));
        }
    }

    pid_t fifo_writer = -1;
    if (!options.fifo.empty()) {
        fifo_writer = start_fifo_writer(options.cwd / options.fifo, options.fifo_bytes, options.fifo_piece);
    }
    // The reading end is closed before the fork, so no write can ever land.
    int closed_pipe[2] = {-1, -1};
    if (options.stdout_closed_pipe) {
        if (pipe(closed_pipe) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        close(closed_pipe[0]);
    }

    // Looked up before the fork: the lookup is not async-signal-safe.
    uid_t nobody_uid = 0;
    gid_t nobody_gid = 0;
    const bool drop = options.unprivileged && geteuid() == 0;
    if (drop) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            throw std::runtime_error("no user nobody to run as");
        }
        nobody_uid = nobody->pw_uid;
        nobody_gid = nobody->pw_gid;
    }
    // A coverage build writes its counts at exit beside its objects, where
    // nobody may not write: a dropped run writes them into a folder of its
    // own instead (they go uncounted), so that its stderr stays its own.
    // envp points into it until the exec, so it lives out here.
    // cppcheck-suppress variableScope
    std::string counts_prefix;
    if (drop) {
        const fs::path counts = capture.path() / "counts";
        if (chmod(capture.path().c_str(), 0711) != 0 || mkdir(counts.c_str(), 0700) != 0 ||
            chown(counts.c_str(), nobody_uid, nobody_gid) != 0) {
            throw std::system_error(errno, std::generic_category(), "counts folder");
        }
        counts_prefix = "GCOV_PREFIX=" + counts.string();
        envp.push_back(counts_prefix.data());
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int out = options.stdout_closed_pipe
                            ? closed_pipe[1]
                            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(125);
        }
        // The program starts with the three standard streams alone, as from
        // a shell, so that a limit on open files counts only its own.
        if (close_range(3, ~0U, 0) != 0 || (options.stdout_closed && close(1) != 0)) {
            _exit(122);
        }
        // The test runner may ignore or block SIGPIPE or SIGXFSZ; the
        // program must start with the defaults, which end it on a closed
        // pipe or at the file-size limit.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        sigaddset(&signals, SIGXFSZ);
        if (signal(SIGPIPE, SIG_DFL) == SIG_ERR || signal(SIGXFSZ, SIG_DFL) == SIG_ERR ||
            sigprocmask(SIG_UNBLOCK, &signals, nullptr) != 0) {
            _exit(123);
        }
        if (drop && (setgroups(0, nullptr) != 0 || setresgid(nobody_gid, nobody_gid, nobody_gid) != 0 ||
                     setresuid(nobody_uid, nobody_uid, nobody_uid) != 0)) {
            _exit(121);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [resource, value] :
             {std::pair{RLIMIT_AS, options.address_space_limit}, std::pair{RLIMIT_STACK, options.stack_limit},
              std::pair{RLIMIT_NOFILE, options.open_files_limit},
              std::pair{RLIMIT_FSIZE, options.file_size_limit}}) {
            const rlimit limit{value, value};
            if (value != 0 && setrlimit(resource, &limit) != 0) {
                _exit(124);
            }
        }
        if (options.huge_pages_off && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
            _exit(120);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (options.stdout_closed_pipe) {
        close(closed_pipe[1]);
    }
    int wstatus = 0;
    rusage usage{};
    const pid_t waited = wait4(pid, &wstatus, 0, &usage);
    const int wait_error = errno;
    if (fifo_writer > 0) {
        stop_fifo_writer(fifo_writer);
    }
    if (waited != pid) {
        throw std::system_error(wait_error, std::generic_category(), "wait4");
    }
    RunResult result;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    result.max_rss_kb = usage.ru_maxrss;
    if (options.stdout_path.empty()) {
        (void)read_file(out_path, result.out);
    }
    (void)read_file(err_path, result.err);
    return result;
}
