// A program that does nothing but carry the version stamp 1.0.3.12.
#include "platform/Kivo.Platform.VersionStamp.h"

KIVO_DEFINE_VERSION_STAMP(KivoFixtureVersionStamp);

int main()
{
    return 0;
}
