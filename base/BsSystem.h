// Process-wide string list and string of the system unit; its exit clears both.
#pragma once

#include <string>
#include <vector>

std::vector<std::u16string>& BsSystemStrings();
std::u16string& BsSystemString();

void BsSystemShutdown();
