// SPDX-License-Identifier: GPL-2.0-or-later
// kestra: the gateway program.
#include "driver/driver.h"

int main(int argc, char** argv) {
    return kestra::driver_main(argc, argv);
}
