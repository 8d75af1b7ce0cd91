#pragma once

namespace kivo {

// Registers the pictures under ":/kivo/". The resources live in a static library, whose
// registration the linker would otherwise drop; call before loading a picture (repeats are harmless).
void InitKivoResources();

} // namespace kivo
