/*
 * Runs one client's session: serve() drains the socket, hands each data packet to the stub, sends
 * the replies and then carries out the returned action. Two flags steer it: running_ says the
 * board runs for the client, owed_ that a stop reply is due. A continue into the present sets
 * both, a monitor command's free run only running_. The host must report its slices to ran(),
 * which either sends the stop or notes it for the client's next question.
 */
#include "observers/gdb/server.h"

namespace varnek::gdb {

DebugServer::DebugServer(int fd, Rig &board, History *history, Host &host, Mode mode)
    : connection_(fd),
      target_(board, mode == Mode::ReadOnly),
      stub_(target_, mode == Mode::ReadOnly),
      board_(board),
      history_(history),
      host_(host) {
  target_.set_history(history);
  // Noted without a reply, since the client has asked nothing yet.
  if (mode == Mode::Stop) stub_.note_stop(StopEvent{StopEvent::Interrupt});
}

void DebugServer::stopped(const StopEvent &e) {
  running_ = owed_ = false;
  connection_.send(stub_.stop_reply(e));
}

void DebugServer::resume() {
  running_ = owed_ = true;
  host_.resumed();
}

DebugServer::Ended DebugServer::serve() {
  const bool open = connection_.receive();
  while (auto p = connection_.next()) {
    if (p->kind == Connection::Packet::Interrupt) {
      if (owed_) stopped(StopEvent{StopEvent::Interrupt});
      continue;
    }
    if (p->kind == Connection::Packet::TooLong) {
      connection_.send("E01");
      continue;
    }
    if (owed_) continue;  // nothing but the interrupt is asked of a running core
    std::vector<std::string> replies;
    const Stub::Action a = stub_.handle(p->data, replies);
    for (const std::string &r : replies) connection_.send(r);
    // Set after the OK is sent; next() has already acknowledged the packet that asked.
    if (stub_.no_ack_requested()) connection_.set_no_ack();
    if (auto end = carry_out(a)) return *end;
  }
  // Looked at only after the queued packets are served, so a detach or kill sent just before
  // closing still counts.
  if (!open) return stub_.killed() ? Ended::Killed : Ended::Detached;  // gone: the board runs on
  return Ended::No;
}

std::optional<DebugServer::Ended> DebugServer::carry_out(const Stub::Action &a) {
  switch (a.kind) {
    case Stub::Action::Continue:
      target_.resume_with(a.signal);
      if (history_ && history_->in_past()) {  // along the history to the next stop, or back to the present
        const auto r = history_->continue_forward();
        host_.moved();
        if (r) {
          stopped(event(*r));
          break;
        }
      }
      // Reached without a history, in the present, or when the history held no further stop.
      resume();
      break;
    case Stub::Action::Step: {
      target_.resume_with(a.signal);
      const Machine::Result r = history_ ? history_->step() : board_.machine().step(kNever);
      host_.moved();
      stopped(event(r));
      break;
    }
    case Stub::Action::ReverseStep:
      stopped(StopEvent{history_->step_back() ? StopEvent::Step : StopEvent::HistoryBegin});
      break;
    case Stub::Action::ReverseContinue: {
      const auto hit = history_->continue_back();
      if (!hit) {
        stopped(StopEvent{StopEvent::HistoryBegin});
        break;
      }
      stopped(event(Machine::Result{hit->kind, board_.cpu().pc(), board_.now(), hit->watch_address, hit->watch_kind}));
      break;
    }
    case Stub::Action::Run:  // free: the client thinks the core is held and asks what it likes
      running_ = true;
      owed_ = false;
      host_.resumed();
      break;
    case Stub::Action::Halt:
      // A board already held keeps its earlier stop reason.
      if (running_) {
        running_ = false;
        stub_.note_stop(StopEvent{StopEvent::Interrupt});
      }
      break;
    case Stub::Action::Detach:
      return Ended::Detached;
    case Stub::Action::Kill:
      return Ended::Killed;
    case Stub::Action::None:
      break;
  }
  return std::nullopt;
}

void DebugServer::ran(const Machine::Result &r, bool at_bound) {
  if (!running_) return;
  std::optional<StopEvent> e = target_.stop_event(r);
  if (!e && at_bound) e = StopEvent{StopEvent::Bound};  // the bound holds: the board stops there
  if (!e) return;
  // The client is blocked on its continue, so the stop goes out at once.
  if (owed_) return stopped(*e);
  running_ = false;  // running free: the stop waits for the client's next question
  stub_.note_stop(*e);
}

}  // namespace varnek::gdb
