// Giving a source back: which question each text of a question file that
// no entry names belongs to, decided one text at a time.
#pragma once

#include "pollfiles/question_file.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace pollfiles::stored_texts {

// Which earlier definition each text that no entry names is: the
// questions that need earlier definitions get them first, earliest last
// text first, each taking the earliest texts before its own last that no
// question before it took; the texts left over repeat the first earlier
// definition of the question whose last text comes last after them. One
// text at a time, in the file's order, so that no table of every text is
// kept.
class TextOwners {
public:
    TextOwners(std::vector<std::size_t> order, const std::array<std::size_t, pollfiles::question_count>& finals,
        const std::array<std::size_t, pollfiles::question_count>& needed)
        : order_(std::move(order))
        , finals_(finals)
        , needed_(needed)
    {
    }

    // The question that text `b` (no final one) belongs to, or none.
    std::optional<std::size_t> owner(std::size_t b)
    {
        while (first_ < order_.size() && finals_[order_[first_]] < b)
            ++first_;
        for (std::size_t j = first_; j < order_.size(); ++j) {
            const std::size_t q = order_[j];
            if (taken_[q] < needed_[q]) {
                ++taken_[q];
                return q;
            }
        }
        if (order_.empty() || finals_[order_.back()] < b)
            return std::nullopt;
        return order_.back();
    }

    [[nodiscard]] std::size_t taken(std::size_t q) const { return taken_[q]; }

private:
    std::vector<std::size_t> order_;
    std::array<std::size_t, pollfiles::question_count> finals_;
    std::array<std::size_t, pollfiles::question_count> needed_;
    std::array<std::size_t, pollfiles::question_count> taken_ {};
    std::size_t first_ = 0;
};

} // namespace pollfiles::stored_texts
