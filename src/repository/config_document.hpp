// The document model of Git's configuration file format: sections, their
// subsections and their options.
//
// Sections keep the order in which each name first occurs, and so do the
// subsections of a section; options keep file order. Section names and keys
// compare under Unicode simple case folding (equal_fold), so "Core" finds
// the section "core" and "URL" the key "url"; subsection names compare
// exactly, byte for byte. Names and keys are held as first written.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pull {

struct config_option {
  std::string key;
  std::string value;

  bool operator==(const config_option&) const = default;
};

// The options of a section or subsection, in file order.
struct config_options {
  std::vector<config_option> list;

  bool operator==(const config_options&) const = default;

  // The value of the last option with the key, or the empty text.
  std::string value(std::string_view key) const;
  // The values of every option with the key, in order.
  std::vector<std::string> values(std::string_view key) const;

  void add(std::string_view key, std::string_view value);
  // Keeps the options of the key whose value is among `values` where they
  // stand, removes the key's other options, and appends each value not yet
  // present, in order, with the key as given here.
  void set(std::string_view key, std::span<const std::string> values);
  // Removes every option of the key.
  void remove(std::string_view key);
};

struct config_subsection {
  std::string name;
  config_options options;

  bool operator==(const config_subsection&) const = default;
};

struct config_section {
  std::string name;
  config_options options;
  std::vector<config_subsection> subsections;

  bool operator==(const config_section&) const = default;

  // The subsection of exactly this name, or nullptr.
  const config_subsection* find_subsection(std::string_view subsection_name) const;
  config_subsection* find_subsection(std::string_view subsection_name);
  // The subsection of this name, appended empty when there is none.
  config_subsection& subsection(std::string_view subsection_name);
};

struct config_document {
  std::vector<config_section> sections;

  bool operator==(const config_document&) const = default;

  // The section of this name (letter case ignored), or nullptr.
  const config_section* find_section(std::string_view name) const;
  config_section* find_section(std::string_view name);
  // The section of this name, appended empty when there is none.
  config_section& section(std::string_view name);
};

}  // namespace pull
