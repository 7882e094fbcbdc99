// Whether a text is a well-formed XML 1.0 document for a standard parser: libxml2 in the native
// build. The Windows builds have no libxml2; there the check passes without looking (the
// interoperability test reads the answers with Python's parser under Wine instead).
#pragma once

#include <gtest/gtest.h>

#include <string>

::testing::AssertionResult IsWellFormedXml(const std::string& Utf8OrMarked);
