// JSON texts for the packer's --json outputs. Tests: tests/unit/pack_list_extract_test.cpp.
#pragma once

#include <string>

// `text` as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, bidirectional controls as \uHHHH (so a terminal that shows the document does not
// reorder it), and bytes that are not UTF-8 as the text \xHH (the document stays UTF-8).
[[nodiscard]] std::string JsonString(const std::string& text);
