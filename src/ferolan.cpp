// SPDX-License-Identifier: MIT
#include "core/run_driver.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        return core::run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "ferolan: error: " << error.what() << '\n';
        return 1;
    }
}
