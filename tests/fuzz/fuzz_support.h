// Small helpers for the fuzz harnesses: a scratch directory that lives for
// the whole fuzzing run, file access, and a check that stops the fuzzer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz_support {

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                \
        }                                                                                \
    } while (false)

// On a RAM disk when there is one: the programs sync what they write.
inline const std::filesystem::path& scratch_dir()
{
    static const std::filesystem::path dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/boardfuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline void clear_scratch_dir()
{
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir()))
        std::filesystem::remove_all(entry.path());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits the fuzzer's bytes into parts: each of the first `count - 1`
// parts is preceded by one byte that gives its length; the rest is last.
template<std::size_t count>
std::array<std::string_view, count> split(std::string_view bytes)
{
    std::array<std::string_view, count> parts {};
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (bytes.empty())
            return parts;
        std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
        parts[i] = bytes.substr(1, length);
        bytes.remove_prefix(1 + length);
    }
    parts[count - 1] = bytes;
    return parts;
}

} // namespace fuzz_support
