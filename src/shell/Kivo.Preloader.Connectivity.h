#pragma once

namespace kivo {

// Can this computer reach the Internet? Probes once under the wait window ("Verificando conexão de
// internet..."); any failure is false and nothing is logged. A non-empty Web.ProbeUrl of "KivoWeb.properties"
// becomes the probe's address first. The probe waits off this thread, so the wait window stays painted, and ends
// within a few seconds or at a stop request.
bool IsConnectedInternet();

// Does the maker's web service answer its status request with 200? Asks once under the wait window
// ("Verificando situação do servidor..."); any failure is false. A failed exchange leaves the status
// resource's own log entry, a non-200 answer none. The request waits off this thread and ends at the latest after
// Web.RequestTimeout, or at a stop request.
bool WebServerOnline();

} // namespace kivo
