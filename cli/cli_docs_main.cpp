// q47dpv-cli-docs: writes what the build makes from q47dpv-cli's command line, so that none of it
// can drift from --help: the manual page (man VERSION FILE), the bash completion (bash FILE) or
// the zsh completion (zsh FILE). Run by CMake; not installed.
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"
#include "cli/man_page.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    std::string text;
    if (what == "man" && argc == 4)
        text = q47::cli::man_page(argv[2]);
    else if (what == "bash" && argc == 3)
        text = q47::cli::bash_completion();
    else if (what == "zsh" && argc == 3)
        text = q47::cli::zsh_completion();
    if (text.empty()) {
        std::cerr << "usage: q47dpv-cli-docs man VERSION FILE | bash FILE | zsh FILE\n";
        return 2;
    }
    const std::string path = argv[argc - 1];
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "q47dpv-cli-docs: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
