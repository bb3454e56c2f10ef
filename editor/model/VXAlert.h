#pragma once
// The alert sound of a refused edit or an incomplete load. The model links without the
// application toolkit, so the host installs the platform's beep; until then nothing sounds.

using VXBeepFunction = void (*)();
void VXSetBeepFunction(VXBeepFunction beep);
void VXBeep();
