// A strict JSON reader for the tests: RFC 8259's grammar, whole input, and
// no key twice in one object (which most parsers accept, keeping the last).
// It tells whether a text is one such value, and the top object's members
// that are literals (true, false, null, numbers), as written.
#pragma once

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace test_support {

// Recursive descent over one text: value() chooses by the first character, object() and array()
// call it again for what they hold, and at_ only moves forward during a read. The first failure
// stores its reason through fail() and each caller passes the false upwards, so no reading follows
// it. The text must stay alive only during read(); the literals are copies.
class StrictJson {
public:
    // Reads `text` (one value, blanks around it allowed); the reason it is
    // refused, or nothing.
    std::optional<std::string> read(std::string_view text)
    {
        text_ = text;
        at_ = 0;
        // A refused text can leave depth_ above 0, so a reader used again has to start afresh.
        depth_ = 0;
        literals_.clear();
        skip_blanks();
        if (!value())
            return failure_;
        skip_blanks();
        // "{} x" is refused here with "text after the value at 3".
        if (at_ != text_.size())
            return "text after the value at " + std::to_string(at_);
        return std::nullopt;
    }

    // The top object's members whose values are literals, as written.
    [[nodiscard]] const std::map<std::string, std::string>& top_literals() const { return literals_; }

private:
    bool fail(const std::string& why)
    {
        failure_ = why + " at " + std::to_string(at_);
        return false;
    }
    void skip_blanks()
    {
        // Just the four blanks of JSON; isspace would also let form feeds and vertical tabs
        // through.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c)
    {
        // Blanks are passed even when `c` is not found.
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool value()
    {
        skip_blanks();
        if (at_ >= text_.size())
            return fail("no value");
        const char c = text_[at_];
        if (c == '{')
            return object();
        if (c == '[')
            return array();
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        return literal();
    }
    bool literal()
    {
        const std::size_t start = at_;
        for (std::string_view word : { "true", "false", "null" }) {
            // Only the start is compared: in "trueish" the rest is left for the caller, which
            // refuses it.
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                last_literal_ = std::string(word);
                return true;
            }
        }
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        if (at_ >= text_.size() || std::isdigit(static_cast<unsigned char>(text_[at_])) == 0)
            return fail("no value");
        // A leading 0 stands alone: of "01" only the 0 is taken, and the 1 is then refused as text
        // after the value.
        if (text_[at_] == '0')
            ++at_;
        else
            digits();
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                return fail("no digits after the point");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                return fail("no digits in the exponent");
        }
        // The spelling is kept, so 1.50 stays "1.50" and is not turned into 1.5.
        last_literal_ = std::string(text_.substr(start, at_ - start));
        return true;
    }
    bool digits()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0)
            ++at_;
        return at_ > start;
    }
    // Starts on the opening quote and ends past the closing one. Escapes are checked but not
    // decoded: a backslash and an n reach `read` as those two characters.
    bool string(std::string& read)
    {
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // Unsigned, or bytes of 0x80 and above could turn negative and be taken for control
            // characters.
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20)
                return fail("a control character in a string");
            if (c == '\\') {
                if (at_ + 1 >= text_.size())
                    return fail("a string cut after a backslash");
                const char escaped = text_[at_ + 1];
                if (escaped == 'u') {
                    // at_ is on the backslash, so offsets 2 to 5 are the four hex digits.
                    for (std::size_t i = 2; i < 6; ++i) {
                        if (at_ + i >= text_.size() || std::isxdigit(static_cast<unsigned char>(text_[at_ + i])) == 0)
                            return fail("a bad \\u escape");
                    }
                    read.append(text_.substr(at_, 6));
                    at_ += 6;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos)
                    return fail("a bad escape");
                read.append(text_.substr(at_, 2));
                at_ += 2;
                continue;
            }
            read.push_back(static_cast<char>(c));
            ++at_;
        }
        if (at_ >= text_.size())
            return fail("a string without its end");
        ++at_;
        return true;
    }
    bool object()
    {
        ++at_;
        // True only for an outermost object: in {"a":1,"b":{"c":2}} a is recorded and c is not. An
        // object in an array is never at the top, as array() raises depth_ too.
        const bool top = depth_++ == 0;
        std::set<std::string> keys;
        if (take('}')) {
            --depth_;
            return true;
        }
        do {
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != '"')
                return fail("no key");
            std::string key;
            if (!string(key))
                return false;
            if (!keys.insert(key).second)
                return fail("the key \"" + key + "\" twice");
            if (!take(':'))
                return fail("no colon");
            skip_blanks();
            // Judged before value() moves past the first character. For a literal, last_literal_
            // then holds exactly this member's text.
            const bool is_literal = at_ < text_.size() && text_[at_] != '{' && text_[at_] != '[' && text_[at_] != '"';
            if (!value())
                return false;
            if (top && is_literal)
                literals_[key] = last_literal_;
        } while (take(','));
        if (!take('}'))
            return fail("no end of the object");
        --depth_;
        return true;
    }
    bool array()
    {
        ++at_;
        ++depth_;
        if (take(']')) {
            --depth_;
            return true;
        }
        // A comma must be followed by another value, so "[1,]" fails with "no value at 3".
        do {
            if (!value())
                return false;
        } while (take(','));
        if (!take(']'))
            return fail("no end of the array");
        --depth_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
    std::string failure_;
    std::string last_literal_;
    // After a refusal this still holds the members read up to that point.
    std::map<std::string, std::string> literals_;
};

} // namespace test_support
