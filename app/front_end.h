// Which front end a text is for: the window and the command line say the
// same things, but each names its own way of trying again or of asking for
// something (a button, an option).
#pragma once

enum class FrontEnd { kWindow, kCommandLine };
