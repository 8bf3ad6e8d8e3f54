// The Qt target's own files may use Qt and the Qt-free target beside them.
#include <QWidget>
#include "app/Window.h"
#include "app/Core.h"
