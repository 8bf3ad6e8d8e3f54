// A window of the Qt target beside it: Qt is fine here.
#include <QWidget>
