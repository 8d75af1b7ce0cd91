#include "shell/Kivo.Gui.Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterKivoQrc()
{
    Q_INIT_RESOURCE(kivo);
}

namespace kivo {

void InitKivoResources()
{
    static const bool registered = (RegisterKivoQrc(), true);
    (void)registered;
}

} // namespace kivo
