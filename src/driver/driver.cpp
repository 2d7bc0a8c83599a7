// driver: start-up, the command loop and the end of a run (see driver.h).
#include "driver/driver.h"

#include "driver/gateway.h"

namespace kestra {

int driver_main(int, char**) { return 9; }

}  // namespace kestra
