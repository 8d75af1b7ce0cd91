#pragma once

namespace kivo {

class TSqlConnectionAdapter;
class TServerDatabase;

// The process's one connection adapter to the local database. The first call creates the
// database module, applies the configured database and brings the schema up to date, then closes the
// connection again; later calls return the same adapter in whatever state the first one reached.
TSqlConnectionAdapter& ServerConnection();

// The module behind it, or null before the first ServerConnection call.
TServerDatabase* ServerDatabaseModule();

// Frees the module (closing its connection), then the adapter (tear-down; tests).
void ReleaseServerConnection();

} // namespace kivo
