// Test-only: runs a program as a user would, in a directory of its own,
// and collects what it left on its standard streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct RunOptions {
    std::filesystem::path cwd{};
    std::string stdout_path{};                   // empty: captured into RunResult::out
    unsigned long long address_space_limit = 0;  // bytes; 0: no limit
    unsigned long long stack_limit = 0;          // bytes; 0: as inherited
    unsigned long long open_files_limit = 0;     // descriptors; 0: as inherited
    unsigned long long file_size_limit = 0;      // bytes; 0: as inherited
    // Run as the user and group `nobody` when this process is root, so that
    // file permissions apply; the program must be able to reach cwd.
    bool unprivileged = false;
    // Standard output is a pipe whose reading end is already closed, and
    // SIGPIPE is at its default, as under `orvdis ... | true`.
    bool stdout_closed_pipe = false;
    // The program starts with standard output closed.
    bool stdout_closed = false;
    // When set, made as a FIFO (relative to cwd) before the run; a writer
    // process opens it, writes fifo_bytes and closes it.
    std::filesystem::path fifo{};
    std::string fifo_bytes{};
    // When not 0, the writer sends at most this many bytes per write, with a
    // pause of a millisecond after each, so that reads return short.
    std::size_t fifo_piece = 0;
    // Variables set in the program's environment (not in that of an
    // emulator running it), such as LD_PRELOAD.
    std::vector<std::string> environment{};
    // Transparent huge pages refused to the program, as where they are off:
    // advice for them fails, and the program must run the same.
    bool huge_pages_off = false;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
    long max_rss_kb = 0;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The built binary under test.
std::string orvdis_binary();

// Whether this build's programs run under an emulator (a cross build): it
// maps and holds memory of its own, so address-space limits and peak
// memory measure it rather than the program.
bool under_emulator();
