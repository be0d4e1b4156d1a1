/*
 * Runs a program in a forked child and returns its exit status or signal, its peak memory and what
 * it wrote. The child's streams go to files in a temporary directory, not pipes, so the parent can
 * wait for the end first and read afterwards without a full pipe blocking the child. That
 * directory goes away when run_program returns.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "image_builder.hpp"

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so this string then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "orvdis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string orvdis_binary() {
    return ORVDIS_BINARY;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    TempDir capture;
    const std::string out_path =
        options.stdout_path.empty() ? (capture.path() / "stdout").string() : options.stdout_path;
    const std::string err_path = (capture.path() / "stderr").string();

    // Built before the fork because push_back may allocate, which the child must not do. The
    // pointers borrow from program and args.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // A child that fails before the program starts exits with 124 (limit), 125 (streams), 126
        // (directory) or 127 (exec), which the caller sees as an ordinary status.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(125);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(124);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    if (wait4(pid, &wstatus, 0, &usage) != pid) {
        throw std::system_error(errno, std::generic_category(), "wait4");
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
