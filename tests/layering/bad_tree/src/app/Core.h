// The Qt-free target's header.
#include <string>
