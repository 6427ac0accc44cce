// Giving a source back: which question each text of a question file that
// no entry names belongs to, decided one text at a time.
#pragma once

#include "pollfiles/question_file.h"

#include <algorithm>
#include <array>
#include <iterator>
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
        std::copy_if(order_.begin(), order_.end(), std::back_inserter(needing_),
            [this](std::size_t q) { return needed_[q] > 0; });
    }

    // The question that text `b` (no final one) belongs to, or none; asked
    // for the texts in the file's order.
    std::optional<std::size_t> owner(std::size_t b)
    {
        // Those still needing texts, in the order of their last texts:
        // the first whose last text is not before `b` takes it.
        while (first_ < needing_.size() && finals_[needing_[first_]] < b)
            ++first_;
        if (first_ < needing_.size()) {
            const std::size_t q = needing_[first_];
            if (++taken_[q] == needed_[q])
                needing_.erase(needing_.begin() + static_cast<long>(first_));
            return q;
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
    std::vector<std::size_t> needing_;
    std::size_t first_ = 0;
};

} // namespace pollfiles::stored_texts
