// The Qt-free target of a folder that also holds a Qt target, with a Qt string in it.
#include <QString>
#include "app/Window.h"
