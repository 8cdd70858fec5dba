// Placeholder entry until the host lands.
#include "driver/driver.h"

int main() {
    tesmarak::run_demo();
    return 0;
}
