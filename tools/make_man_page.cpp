// Writes the manual page of inkwashed, made from the text that --help prints,
// to the file named by its argument: a build step (CMakeLists.txt). The page
// is written under a fresh name beside the target and renamed over it only
// when complete, so a failed run leaves no half page behind.
#include "cli/help.h"
#include "cli/man_page.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool WriteAll(int descriptor, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += (size_t)written;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: make_man_page <output file>\n";
        return 1;
    }
    const std::string target = argv[1];

    std::string error;
    const std::string page = ManPage(HelpText(), {"INKWASHED", "1", std::string(Product_Name()) + ' ' + Product_Version(), "User Commands"}, error);
    if (!error.empty())
    {
        std::cerr << "make_man_page: the help text cannot be made into a page, " << error << '\n';
        return 1;
    }

    std::string temporary = target + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    if (descriptor == -1)
    {
        std::perror(("make_man_page: " + target).c_str());
        return 1;
    }
    bool written = fchmod(descriptor, 0644) == 0 && WriteAll(descriptor, page);
    written = close(descriptor) == 0 && written;
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        std::perror(("make_man_page: " + target).c_str());
        unlink(temporary.c_str());
        return 1;
    }
    return 0;
}
