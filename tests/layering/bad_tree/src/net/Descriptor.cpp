// Portable network code that calls the system itself.
#include <unistd.h>
#include <cstdint>
