#include "data/Kivo.Server.Venda.BC.h"

namespace kivo {

// Compiled once here rather than in every unit that owns a sales business object.
template class TKivoBaseBC<TServerVendaDAO>;

} // namespace kivo
