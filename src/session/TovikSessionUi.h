// What the session's windows need beside the session contract of session/TovikSessionIntf.h (the
// viewer window's events and operations): the consent answer and the input kinds (a session
// recording is session/TovikRecording.h). No Qt here.
#pragma once

#include "media/TovikInput.h"
#include "session/TovikConsentAnswer.h"
#include "session/TovikSessionIntf.h"
