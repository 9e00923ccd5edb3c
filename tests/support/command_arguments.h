// An argument list as the program receives it: "inkwashed" followed by the
// arguments a test gives. The texts are owned here, so argv() stays valid as
// long as the object lives.
#pragma once

#include <string>
#include <vector>

namespace test_support
{

class command_arguments
{
public:
    explicit command_arguments(const std::vector<std::string>& arguments) : texts{"inkwashed"}
    {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
    }
    command_arguments(const command_arguments&) = delete;
    command_arguments& operator=(const command_arguments&) = delete;

    const char* const* argv() const { return pointers.data(); }
    int argc() const { return int(pointers.size()); }

private:
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

} // namespace test_support
