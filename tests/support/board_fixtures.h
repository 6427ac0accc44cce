// Board data used by several tests: the rules file every board starts
// with, the worked question source and the question file it compiles to,
// and answer records with every kind of byte, laid out by the poll's own
// constants.
#pragma once

#include "pollfiles/response_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

using pollfiles::answer_record_size;
using pollfiles::record_head_size;

// The rules file of a freshly installed game: on, 20 turns, 300 planets,
// 100,000 credits, a score of 200,000.
inline const std::string standard_rules = "20 300 100000 200000 0\r\n";

inline const std::string worked_source = "Poll questions for the board\r\n#2 Colour Favourite colour\r\n"
                                         "Which colour do you like best?\r\nRed\r\n\r\n#1 Age\r\nHow old are you?\r\n";

inline std::string padded(const std::string& text, std::size_t size)
{
    return text + std::string(size - text.size(), '\0');
}

// The question file compiled from worked_source, written out by hand.
inline std::string worked_question_file()
{
    std::string entry1 = std::string("\xE5\x03\0\0\x12\0", 6) + padded("", 30) + padded("Age", 12);
    std::string entry2 = std::string("\xC0\x03\0\0\x25\0", 6) + padded("Favourite colour", 30) + padded("Colour", 12);
    return entry1 + entry2 + std::string(18 * 48, '\0')
        + std::string("Which colour do you like best?\rRed\r\r\0How old are you?\r\0", 55);
}

// Records whose answer bytes are never zero, with heads that hold the
// bytes a text-mode copy would damage.
inline std::string answer_records(std::size_t count)
{
    static const unsigned char head_bytes[] = { 0x00, 0x0D, 0x0A, 0x1A, 0xFF };
    std::string records;
    records.reserve(count * answer_record_size);
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t i = 0; i < answer_record_size; ++i) {
            unsigned char byte = i < 5 ? head_bytes[i] : static_cast<unsigned char>(r * 7 + i + 1);
            records.push_back(static_cast<char>(byte == 0 && i >= record_head_size ? 1 : byte));
        }
    }
    return records;
}

// `records` with the answers to the given questions (1 to 20) zeroed.
inline std::string with_cleared(std::string records, const std::vector<int>& questions)
{
    for (std::size_t r = 0; r + answer_record_size <= records.size(); r += answer_record_size) {
        for (int q : questions)
            records[r + record_head_size + static_cast<std::size_t>(q) - 1] = '\0';
    }
    return records;
}

// A board file a job replaces: what it holds before and after the job,
// and what its backup holds before (none for the rules file).
struct Replaced {
    const char* name;
    const char* backup;
    std::string old_content;
    std::string new_content;
    std::string previous;
};

// Three records whose question 20 is clear already, so that --clear 20
// takes the answer file's lock (and its recovery) and changes nothing.
inline const std::string records_clear_at_20 = with_cleared(answer_records(3), { 20 });

// The files the poll's jobs replace, as the tests that run every job have
// them.
struct PollFiles {
    Replaced answers;
    Replaced questions;
    Replaced restored_answers;
    // The question file a restore run again takes back.
    std::string other_questions;
    Replaced restored_questions;
};

inline PollFiles poll_files()
{
    const std::string& current = records_clear_at_20;
    const std::string good = with_cleared(answer_records(2), { 20 });
    std::string other_questions = worked_question_file();
    other_questions.replace(other_questions.find("Red"), 3, "Tan");
    return { .answers = { "pollresp.dat", "pollresp.bak", current, with_cleared(current, { 1 }), "previous" },
        .questions = { "pollques.dat", "pollques.bak", "old", worked_question_file(), "previous" },
        .restored_answers = { "pollresp.dat", "pollresp.bak", current, good, good },
        .other_questions = other_questions,
        .restored_questions = { "pollques.dat", "pollques.bak", other_questions, worked_question_file(),
            worked_question_file() } };
}

} // namespace test_support
