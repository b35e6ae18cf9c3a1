// Range tables from the Unicode Character Database (see scripts/gen-unicode-tables).
#pragma once

#include <cstddef>

namespace pull::unicode_tables {

struct code_point_range {
  char32_t first;
  char32_t last;
};

// Letters, marks, numbers, punctuation, symbols and U+0020, sorted.
extern const code_point_range printable[];
extern const std::size_t printable_size;

}  // namespace pull::unicode_tables
