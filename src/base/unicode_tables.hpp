// Tables from the Unicode Character Database (see scripts/gen-unicode-tables).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pull::unicode_tables {

struct code_point_range {
  char32_t first;
  char32_t last;
};

// Letters, marks, numbers, punctuation, symbols and U+0020, sorted.
extern const code_point_range printable[];
extern const std::size_t printable_size;

// Letters (general categories Lu, Ll, Lt, Lm, Lo), sorted.
extern const code_point_range letter[];
extern const std::size_t letter_size;

// A run of the simple case folding: every stride-th code point from first
// to last folds to itself plus delta.
struct case_fold_run {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

// The simple case folding (CaseFolding.txt statuses C and S) in runs that
// do not overlap, sorted. Code points outside every run fold to themselves.
extern const case_fold_run simple_fold[];
extern const std::size_t simple_fold_size;

}  // namespace pull::unicode_tables
