#pragma once
// Reads a text as T both ways the record layer offers (moving texts out of a
// parsed document, and reading a const Value with the document's duplicate
// index) and reports either the compact written form or the reader's message.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/json.hpp"

namespace records_test {

template <class T>
std::string outcome(std::string_view text) {
  auto moved = support::json::read_text<T>(text);
  std::string via_move = moved ? "ok " + support::json::write(*moved) : moved.error();

  std::string via_copy;
  if (auto doc = support::json::parse(text)) {
    auto copied = support::json::read<T>(doc->value, doc->duplicates.get());
    via_copy = copied ? "ok " + support::json::write(*copied) : copied.error();
  } else {
    via_copy = doc.error();
  }
  EXPECT_EQ(via_move, via_copy) << "the two read paths disagree on " << text;
  return via_move;
}

// The value read, for field checks; fails the test when reading fails.
template <class T>
T read_ok(std::string_view text) {
  auto r = support::json::read_text<T>(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error());
  return r ? std::move(r).value() : T{};
}

}  // namespace records_test
