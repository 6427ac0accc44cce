// Outcomes of the file work as values: a Failure says which step failed, on
// which file, and the system's reason, so that a program can print its own
// message on standard output and the reason on standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// What a file operation was doing when it failed.
enum class Step {
    open,
    create,
    read,
    write,
    replace,
    enter,
    restore,
    edit,
    finish,
    keep_backup,
    follow,
    make_durable,
    remove_record,
    remove,
    moved,
};

// "cannot open", "cannot create", ... for a reason line; `finish`: what a
// dead run left cut short, made whole; `make_durable`: a change in place
// whose names could not be made durable; `remove_record`: the record of a
// pair of replacements that stays after both are in place; `moved`: a
// directory moved or replaced since it was checked, so nothing was written.
std::string_view describe(Step step);

struct Failure {
    Step step = Step::open;
    std::filesystem::path file;
    std::string reason;
    // The file was not used because a symbolic link of another user stands
    // in its place, which is a refusal rather than a missing file.
    bool untrusted_link = false;
    // Another run holds the file's lock: a refusal for now, not a fault.
    bool busy = false;
};

// A failure whose reason is the system's text for the error number `error`.
Failure system_failure(Step step, const std::filesystem::path& file, int error);

// Success, or the failure that stopped the work.
class [[nodiscard]] Status {
public:
    Status() = default;
    // cppcheck-suppress noExplicitConstructor
    Status(Failure failure) : failure_(std::move(failure)) { } // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Failure& failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// A value, or the failure that kept it from being made.
template<typename T>
class [[nodiscard]] Result {
public:
    // Either converts implicitly, so that a function returns its value or
    // its failure as it stands.
    // cppcheck-suppress noExplicitConstructor
    Result(T value) : content_(std::move(value)) { } // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    Result(Failure failure) : content_(std::move(failure)) { } // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] T& value() { return std::get<T>(content_); }
    [[nodiscard]] const T& value() const { return std::get<T>(content_); }
    [[nodiscard]] const Failure& failure() const { return std::get<Failure>(content_); }

private:
    std::variant<T, Failure> content_;
};

// A value taken from a text or bytes, or why they are refused (a reason
// for the operator, without the file's name): the outcome of every parser,
// as Result<T> is that of the file work.
template<typename T>
class [[nodiscard]] Parsed {
public:
    // cppcheck-suppress noExplicitConstructor
    Parsed(T value) : content_(std::move(value)) { } // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    Parsed(std::string reason) : content_(Refusal { std::move(reason) }) { } // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    Parsed(const char* reason) : content_(Refusal { reason }) { } // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] T& value() { return std::get<T>(content_); }
    [[nodiscard]] const T& value() const { return std::get<T>(content_); }
    [[nodiscard]] const std::string& reason() const { return std::get<Refusal>(content_).reason; }

private:
    struct Refusal {
        std::string reason;
    };
    std::variant<T, Refusal> content_;
};

} // namespace platform
