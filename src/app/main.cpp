// kivo-checkin: the check-in desk.
#include "app/Kivo.Checkin.Startup.h"
#include "platform/Kivo.Platform.h"

int main(int argc, char** argv)
{
    kivo::ProgramVersionStampAnchor();
    // CheckinMain's result becomes the process's exit code.
    return kivo::CheckinMain(argc, argv);
}
