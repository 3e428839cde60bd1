// Loads the web-platform-tests URL data files kept in tests/data/wpt-url/.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::url::wpt {

// The files are written for JavaScript, whose strings may hold lone
// surrogates; the URL API turns those into U+FFFD on the way in. Do the same
// to their escapes, which JSON readers reject.
inline std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    try {
      return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    } catch (...) {
      return -1;
    }
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const int unit = escape_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);  // a proper pair
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);  // any other escape, including "\\"
      i += 2;
    }
  }
  return out;
}

// The test objects of one file; comment strings are dropped.
inline nlohmann::json load_wpt_cases(const std::string& name) {
  const std::string path = std::string(TAVRIN_TEST_DATA_DIR) + "/wpt-url/" + name;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nlohmann::json::array();
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json cases = nlohmann::json::array();
  try {
    for (auto& entry : nlohmann::json::parse(replace_lone_surrogates(text))) {
      if (entry.is_object()) cases.push_back(std::move(entry));
    }
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "cannot read " << path << ": " << e.what();
  }
  if (cases.empty()) ADD_FAILURE() << path << " has no test cases";
  return cases;
}

}  // namespace tavrin::url::wpt
