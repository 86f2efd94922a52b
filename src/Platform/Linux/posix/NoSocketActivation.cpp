// libdbus's static archive refers to two functions of libsystemd, used only when a D-Bus
// *server* listens on sockets handed over by systemd (the "systemd:" listen address). The
// agent is only ever a client, so those calls never happen; answering here as libsystemd does
// for a process that was not socket-activated (no sockets passed) spares every request
// loading libsystemd and the six libraries it needs. Linked only into the programs built with
// the static archives.
extern "C" {

int sd_listen_fds(int /*unset_environment*/) {
  return 0;
}

int sd_is_socket(int /*fd*/, int /*family*/, int /*type*/, int /*listening*/) {
  return 0;
}

}  // extern "C"
