// Test-only: turns a readable description into the bytes of an image file.
//
// The description is a native listing as orvdis writes it, plus a few
// directives for what a listing cannot say:
//   image N                   header count N (need not match the records)
//   native OP EXP A B C D E   one record
//   magic TEXT                the four magic bytes, "ORV1" by default
//   version V                 the version byte, 1 by default
//   header-reserved B B B     header bytes 5-7
//   record-reserved B*6       reserved bytes 2-7 of every record that follows
//   trailing B ...            bytes after the last record
//   cut N                     the file ends after N bytes
// Numbers may be decimal or 0x-prefixed hex; '#' starts a comment line.
#pragma once

#include <string>
#include <string_view>

// Fills `bytes` and returns true, or describes the first bad line in `error`.
[[nodiscard]] bool build_image(std::string_view description, std::string& bytes, std::string& error);

// Reads a whole file; false if it cannot be read.
[[nodiscard]] bool read_file(const std::string& path, std::string& contents);
