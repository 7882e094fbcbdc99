#include "IdHTTPWebBrokerBridge.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "HttpConnection.h"
#include "HttpSocket.h"
#include "runtime/Format.h"
#include "runtime/SlimLock.h"
#include "runtime/TextUtils.h"

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Threads of one listener kept waiting in accept beyond those serving connections. They are
// started with the listener, and a thread that leaves fewer waiting when it takes a connection
// starts one more before it serves. Starting a thread costs milliseconds under Wine: with one
// spare, a burst of new connections waited for a chain of thread starts one after another
// (64 at once: the last waited about 300 ms); with several, the starts overlap.
constexpr int SpareThreadsPerListener = 8;
// Threads of one listener that wait in accept while no connection needs them; a thread that
// finds this many waiting when its connection ends, ends too. Kept above the spares so that
// the threads of a burst of connections serve the next burst without starting anew.
constexpr int MaxIdleThreadsPerListener = 64;
// How long a listener's thread waits after a failed accept (out of descriptors and the like).
constexpr milliseconds AcceptRetryDelay{50};
// The longest a connection's thread waits in one poll: then it looks whether the server has
// ended the connection. Where closing the socket's other direction wakes a poll (Linux) it does
// not wait as long; elsewhere (Wine) this bounds how long an ended connection keeps its thread.
constexpr milliseconds MaxPollWait{250};
// How long deactivation tries to wake the threads waiting in accept before it closes the
// listening sockets under them.
constexpr milliseconds MaxWakeTime{5000};
// The system's send buffer of a connection. Left to grow (to 4 MiB on Linux), it would take
// megabytes of answers for a client that does not read them before the server sees that client
// keep it waiting; fixed, a slow reader is found out after this much (and the client's own
// receive buffer), and the system holds no more for it. It still carries 64 KiB per round trip
// for a client that reads.
constexpr int SendBufferSize = 64 * 1024;
// How many connections the cap's displacement looks at before it gives up and refuses the
// newcomer: each found with input waiting costs one poll.
constexpr int MaxDisplacementTries = 8;

// Where a connection's thread stands towards displacement:
//   wsBusy       reading what it has received, handling, or between two socket calls;
//   wsReceiving  waiting for input, with nothing taken off the socket since the wait began;
//   wsClaimed    so waiting, and held by a displacer while it looks whether input has arrived;
//   wsSending    waiting for the client to take more of an answer before it can hand over the
//                rest;
//   wsDisplaced  given up for a newcomer: the thread ends the connection.
// The thread switches between wsBusy and the waiting states, the displacer from a waiting state
// to wsClaimed or wsDisplaced, each with a compare-and-swap: so the thread never takes input off
// a socket after its connection was given up, and it never gives up input it has taken.
enum TWaitState : int { wsBusy, wsReceiving, wsClaimed, wsSending, wsDisplaced };

// One connection as the server's bookkeeping sees it. Phase, PhaseSince and Shut change under
// the server's lock; Wait and PhaseBytes are also read and changed by the connection's thread
// around each receive and send.
struct TConnection {
  TSocketHandle Socket = InvalidSocket;
  THttpPhase Phase = THttpPhase::Head;
  TClock::time_point PhaseSince;
  std::atomic<int> Wait{wsBusy};
  // Body: the bytes of body received since the phase began. Sending: the bytes of the answer
  // handed over since its client first kept the connection waiting for a whole poll
  // (StalledSince, in ticks of TClock; 0 while it has not): what its own buffers absorbed before
  // that does not count as taken.
  std::atomic<uint64_t> PhaseBytes{0};
  std::atomic<TClock::rep> StalledSince{0};
  // Ended by the server's stop.
  std::atomic<bool> Shut{false};
  // The socket took its options (no coalescing, the send buffer) from the listener.
  bool OptionsInherited = false;

  bool Displaced() const { return Wait.load() == wsDisplaced; }
};

[[noreturn]] void RaiseBindError(const std::string& IP, uint16_t Port, TSocketError Error, const std::string& Message) {
  if (Error == TSocketError::AddressInUse)
    throw EIdSocketError(Format(u"Cannot listen on port %d: the address and port are already in use.", {int(Port)}));
  if (Error == TSocketError::AccessDenied)
    throw EIdSocketError(Format(u"Cannot listen on port %d: access denied.", {int(Port)}));
  throw EIdSocketError(Format(u"Cannot listen on %s port %d: %s",
                              {Utf8ToUtf16(IP.empty() ? std::string("every address") : IP), int(Port),
                               Utf8ToUtf16(Message)}));
}

}  // namespace

TIdSocketHandle& TIdSocketHandles::Add(std::string IP, uint16_t Port) {
  FItems.push_back(TIdSocketHandle{std::move(IP), Port});
  return FItems.back();
}

struct TIdHTTPWebBrokerBridge::TState : std::enable_shared_from_this<TState> {
  struct TListener {
    TSocketHandle Socket = InvalidSocket;
    std::string IP;
    bool V6 = false;
    uint16_t Port = 0;
    int Idle = 0;  // threads waiting in accept (or about to)
    // Whether accepted sockets take the listener's options: -1 until the first connection
    // shows it.
    int OptionsInherited = -1;
  };

  milliseconds ReadTimeout{};
  milliseconds HeaderTimeout{};
  int MaxConnections = 0;
  THTTPRequestHandler Handler;
  TIdHTTPWebBrokerBridge::TReceiveHook ReceiveHook;
  std::vector<TListener> Listeners;

  TSlimMutex Lock;
  TSlimCondition Changed;
  std::list<TConnection*> Connections;
  int Admitted = 0;  // connections counted against the cap
  int Threads = 0;
  bool Stopping = false;
  // When the stop began, in ticks of TClock; 0 until then. Read by sending connections without
  // the lock.
  std::atomic<TClock::rep> StopSince{0};

  ~TState() {
    for (auto& L : Listeners) SocketClose(L.Socket);
  }

  bool Spawn(size_t Listener) {
    try {
      std::thread(&TState::RunThread, shared_from_this(), Listener).detach();
      return true;
    } catch (...) {
      return false;
    }
  }

  // A connection thread: accepts on its listener, serves what it accepted, and accepts again
  // until the server stops or enough threads wait already. A thread that leaves fewer than the
  // spares waiting starts another one before it serves, so that a listener always has threads
  // in accept.
  static void RunThread(std::shared_ptr<TState> Self, size_t ListenerIndex) {
    TState& S = *Self;
    TListener& L = S.Listeners[ListenerIndex];
    // The spares are started one by the other in the background, so that activation (the
    // service's start) waits for one thread per listener only.
    {
      bool SpawnOne = false;
      {
        std::lock_guard<TSlimMutex> G(S.Lock);
        if (!S.Stopping && L.Idle < SpareThreadsPerListener) {
          ++L.Idle;
          ++S.Threads;
          SpawnOne = true;
        }
      }
      if (SpawnOne && !Self->Spawn(ListenerIndex)) {
        std::lock_guard<TSlimMutex> G(S.Lock);
        --L.Idle;
        --S.Threads;
      }
    }
    for (;;) {
      const TSocketHandle Client = SocketAccept(L.Socket);
      bool SpawnOne = false;
      int Inherited = -1;
      {
        std::unique_lock<TSlimMutex> G(S.Lock);
        if (Client == InvalidSocket && !S.Stopping)
          S.Changed.wait_for(G, AcceptRetryDelay, [&] { return S.Stopping; });
        --L.Idle;
        if (S.Stopping) {
          --S.Threads;
          S.Changed.notify_all();
          G.unlock();
          SocketClose(Client);
          return;
        }
        if (Client == InvalidSocket) {
          ++L.Idle;
          continue;
        }
        if (L.Idle < SpareThreadsPerListener) {
          ++L.Idle;
          ++S.Threads;
          SpawnOne = true;
        }
        Inherited = L.OptionsInherited;
      }
      if (SpawnOne && !Self->Spawn(ListenerIndex)) {
        std::lock_guard<TSlimMutex> G(S.Lock);
        --L.Idle;
        --S.Threads;
      }
      if (Inherited < 0) {
        // Asked once per listener: where the system passes the listener's options on, each
        // connection saves the system calls that would set them.
        Inherited = SocketHasNoDelay(Client) ? 1 : 0;
        std::lock_guard<TSlimMutex> G(S.Lock);
        L.OptionsInherited = Inherited;
      }
      S.Serve(Client, Inherited > 0);
      std::lock_guard<TSlimMutex> G(S.Lock);
      if (S.Stopping || L.Idle >= MaxIdleThreadsPerListener) {
        --S.Threads;
        S.Changed.notify_all();
        return;
      }
      ++L.Idle;
    }
  }

  static constexpr std::string_view TooManyConnectionsAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n"
      "Connection: close\r\nRetry-After: 1\r\n\r\nToo many connections; try it later.\n";

  // Answers a connection that is not served with a fixed text (which needs no memory), and
  // closes it.
  static void Refuse(TSocketHandle Client, std::string_view Answer) {
    SocketSetSendTimeout(Client, milliseconds(1000));
    SocketSendAll(Client, Answer.data(), Answer.size());
    SocketShutdownBoth(Client);
    SocketClose(Client);
  }

  // How a connection stands in line to be given up for a newcomer: 0, waiting for a request
  // head (idle, or a head that is not whole); 1, a slow body; 2, a slow reader of its answer;
  // -1, not at all: busy with a request, or within its grace time, or at MinRate or more on
  // average since its rate is measured (RateSince).
  static int DisplacementRank(const TConnection& C, TClock::time_point Now) {
    const int Wait = C.Wait.load();
    if (C.Phase == THttpPhase::Head) return Wait == wsReceiving ? 0 : -1;
    if (C.Phase == THttpPhase::Body ? Wait != wsReceiving : (C.Phase != THttpPhase::Sending || Wait != wsSending))
      return -1;
    const auto Elapsed = std::chrono::duration_cast<milliseconds>(Now - RateSince(C));
    if (Elapsed < TIdHTTPWebBrokerBridge::GraceTime) return -1;
    if (C.PhaseBytes.load() >= uint64_t(Elapsed.count()) * TIdHTTPWebBrokerBridge::MinRate / 1000) return -1;
    return C.Phase == THttpPhase::Body ? 1 : 2;
  }

  // Since when a connection's rate is measured: its phase's start, or for an answer the moment
  // its client first kept it waiting for room for a whole poll.
  static TClock::time_point RateSince(const TConnection& C) {
    if (C.Phase != THttpPhase::Sending) return C.PhaseSince;
    const TClock::rep Stalled = C.StalledSince.load();
    return Stalled ? TClock::time_point(TClock::duration(Stalled)) : TClock::time_point::max();
  }

  // At the cap: the connection to give up for a newcomer, or none. The first in line by rank,
  // and within a rank the one in its phase, or measured, for longest. A connection waiting for
  // input is claimed first and then spared unless its socket is found without input (input may
  // be its request); one that has just taken input off its socket cannot be claimed. The
  // one taken is marked displaced here.
  TConnection* ChooseDisplaced(TClock::time_point Now) {
    TConnection* Tried[MaxDisplacementTries] = {};
    for (int Try = 0; Try < MaxDisplacementTries; ++Try) {
      TConnection* Best = nullptr;
      int BestRank = 0;
      for (TConnection* C : Connections) {
        const int Rank = DisplacementRank(*C, Now);
        if (Rank < 0 || std::find(Tried, Tried + Try, C) != Tried + Try) continue;
        if (!Best || Rank < BestRank || (Rank == BestRank && RateSince(*C) < RateSince(*Best))) {
          Best = C;
          BestRank = Rank;
        }
      }
      if (!Best) return nullptr;
      Tried[Try] = Best;
      if (BestRank == 2) {
        // Its answer is lost, but its client was not taking it.
        int Expected = wsSending;
        if (Best->Wait.compare_exchange_strong(Expected, wsDisplaced)) return Best;
        continue;
      }
      int Expected = wsReceiving;
      if (!Best->Wait.compare_exchange_strong(Expected, wsClaimed)) continue;
      if (ReceiveHook) ReceiveHook(TIdHTTPWebBrokerBridge::TReceiveStep::ClaimedByNewcomer, 0);
      // Displaced only when nothing has arrived: a wait that failed tells nothing of input
      // either way, and the connection is spared (its own wait for input fails it if the
      // system cannot wait on it).
      if (SocketWaitReadable(Best->Socket, milliseconds(0)) != TSocketStatus::TimedOut) {
        Best->Wait.store(wsReceiving);
        continue;
      }
      Best->Wait.store(wsDisplaced);
      return Best;
    }
    return nullptr;
  }

  // Admits the connection (displacing one at the cap, or refusing the newcomer when none may
  // be displaced), serves it and closes it.
  void Serve(TSocketHandle Client, bool OptionsInherited) {
    if (ReceiveHook) ReceiveHook(TIdHTTPWebBrokerBridge::TReceiveStep::Accepted, 0);
    TConnection Conn;
    Conn.Socket = Client;
    Conn.OptionsInherited = OptionsInherited;
    Conn.PhaseSince = TClock::now();
    // The list node is allocated before the lock is taken; without memory the connection is
    // answered with the fixed 503 and closed unserved.
    std::list<TConnection*> Entry;
    try {
      Entry.push_back(&Conn);
    } catch (...) {
      Refuse(Client, HttpOutOfMemoryAnswer);
      return;
    }
    const auto Self = Entry.begin();
    {
      std::unique_lock<TSlimMutex> G(Lock);
      if (Stopping) {
        G.unlock();
        SocketClose(Client);
        return;
      }
      if (Admitted >= MaxConnections) {
        TConnection* Victim = ChooseDisplaced(Conn.PhaseSince);
        if (!Victim) {
          G.unlock();
          Refuse(Client, TooManyConnectionsAnswer);
          return;
        }
        // Its thread sees its receive fail and ends the connection; it no longer counts.
        --Admitted;
        SocketShutdownBoth(Victim->Socket);
      }
      Connections.splice(Connections.end(), Entry);
      ++Admitted;
    }
    RunSession(Conn);
    {
      std::lock_guard<TSlimMutex> G(Lock);
      Connections.erase(Self);
      if (!Conn.Displaced()) --Admitted;
    }
    SocketClose(Client);
  }

  // The connection enters a phase; false when it is to end at once: displaced, or ended by the
  // stop, or the server stops and the connection holds no request.
  bool EnterPhase(TConnection& Conn, THttpPhase Phase, bool& IsStopping) {
    std::lock_guard<TSlimMutex> G(Lock);
    IsStopping = Stopping;
    if (Conn.Displaced() || Conn.Shut ||
        (Stopping && Phase != THttpPhase::Handling && Phase != THttpPhase::Sending))
      return false;
    if (Conn.Phase != Phase) {
      Conn.Phase = Phase;
      Conn.PhaseSince = TClock::now();
      Conn.PhaseBytes.store(0);
      Conn.StalledSince.store(0);
    } else if (Phase == THttpPhase::Head) {
      Conn.PhaseSince = TClock::now();
    }
    return true;
  }

  void RunSession(TConnection& Conn);

  // Stops listening, ends every connection (a request that has been read is handled and
  // answered first: its answer must be taken within the send deadline) and waits for every
  // thread.
  void Stop() {
    {
      std::lock_guard<TSlimMutex> G(Lock);
      Stopping = true;
      StopSince.store(TClock::now().time_since_epoch().count());
      // A connection whose request has been read is handled and answered; every other one ends.
      for (TConnection* C : Connections)
        if (C->Phase != THttpPhase::Handling && C->Phase != THttpPhase::Sending) {
          C->Shut = true;
          SocketShutdownBoth(C->Socket);
        }
      Changed.notify_all();
    }
    // Threads blocked in accept are woken where the system can end a listener's accepts (Linux,
    // where closing the socket would not wake them), else by a connection of our own, which
    // needs a descriptor; the listening socket is closed only once none waits on it, so that no
    // thread can call accept on a handle that the system has handed out again.
    for (auto& L : Listeners) {
      const bool Woken = SocketEndAccepts(L.Socket);
      const std::string Address = L.IP.empty() || L.IP == "0.0.0.0" || L.IP == "::" ? (L.V6 ? "::1" : "127.0.0.1") : L.IP;
      const auto Until = TClock::now() + MaxWakeTime;
      std::unique_lock<TSlimMutex> G(Lock);
      while (L.Idle > 0 && TClock::now() < Until) {
        // One connection for each waiting thread, then a moment for them to see it.
        const int Waiting = Woken ? 0 : L.Idle;
        G.unlock();
        for (int I = 0; I < Waiting; ++I) SocketClose(SocketConnect(Address, L.Port));
        G.lock();
        Changed.wait_for(G, milliseconds(20), [&] { return L.Idle == 0; });
      }
    }
    for (auto& L : Listeners) {
      SocketClose(L.Socket);
      L.Socket = InvalidSocket;
    }
    std::unique_lock<TSlimMutex> G(Lock);
    Changed.wait(G, [&] { return Threads == 0; });
  }
};

namespace {

// A connection's socket and its place in the server's bookkeeping, as the connection sees them.
class TSocketChannel final : public THttpChannel {
public:
  TSocketChannel(TIdHTTPWebBrokerBridge::TState& AState, TConnection& AConn) : S(AState), C(AConn) {
    if (!C.OptionsInherited) {
      SocketSetNoDelay(C.Socket);
      SocketSetSendBuffer(C.Socket, SendBufferSize);
    }
    // The connection waits in polls, which end at its deadlines and let the server end it.
    FUsable = SocketSetNonBlocking(C.Socket);
  }

  // Waits for input as a connection that may be displaced, then claims it and receives. Input
  // is taken off the socket only after the claim, so none is lost to a displacement.
  TSocketStatus Receive(char* Buffer, size_t Size, TClock::time_point Deadline, size_t& Received) override {
    Received = 0;
    if (!FUsable) return TSocketStatus::Failed;
    if (FFirstReceive) {
      // A client mostly sends its request with the connection: what has arrived is taken at
      // once, without a poll (the connection is not waiting, so it cannot be displaced).
      FFirstReceive = false;
      const TSocketStatus Status = SocketReceive(C.Socket, Buffer, Size, Received);
      if (Status != TSocketStatus::TimedOut) {
        if (S.ReceiveHook) S.ReceiveHook(TIdHTTPWebBrokerBridge::TReceiveStep::Received, Received);
        return Status;
      }
    }
    for (;;) {
      const auto Now = TClock::now();
      if (Now >= Deadline) return TSocketStatus::TimedOut;
      if (C.Shut) return TSocketStatus::Closed;
      int Expected = wsBusy;
      if (!C.Wait.compare_exchange_strong(Expected, wsReceiving)) return TSocketStatus::Closed;
      const TSocketStatus Input = SocketWaitReadable(C.Socket, PollWait(Deadline, Now));
      const bool Ready = Input == TSocketStatus::Ok;
      if (Ready && S.ReceiveHook) S.ReceiveHook(TIdHTTPWebBrokerBridge::TReceiveStep::InputReady, 0);
      if (!ClaimInput()) return TSocketStatus::Closed;
      // A wait that failed tells nothing of input: taken for input, a receive that finds none
      // sends the connection round to wait again at once, and the wait fails again and again
      // until the request's deadline. It fails the connection instead.
      if (Input == TSocketStatus::Failed) return TSocketStatus::Failed;
      if (!Ready) continue;
      const TSocketStatus Status = SocketReceive(C.Socket, Buffer, Size, Received);
      if (Status == TSocketStatus::TimedOut) continue;  // nothing there after all
      if (S.ReceiveHook) S.ReceiveHook(TIdHTTPWebBrokerBridge::TReceiveStep::Received, Received);
      if (Status == TSocketStatus::Ok && C.Phase == THttpPhase::Body) C.PhaseBytes.fetch_add(Received);
      return Status;
    }
  }

  // Hands over what the socket takes; when it takes no more, waits for room as a connection
  // that may be displaced once its client is found to take the answer too slowly. The whole
  // must go before Deadline.
  //
  // What the client's own buffers absorb says nothing about its reading: they fill at the
  // network's pace once the server's buffer is full. So an answer's client is measured from the
  // first wait for room that ends without room (the client has kept the server waiting for a
  // whole poll), and only what it takes after that counts. After every poll, with room or not,
  // the rest is offered again: the system takes what fits, and a poll reports room only once
  // much of the buffer is free, which for a slow reader can take many seconds.
  //
  // Once the server stops, the send must end within StopGrace of the later of the stop's start
  // and its own: a client that does not take its answer cannot hold the stop for the answer's
  // whole deadline.
  bool Send(const char* Data, size_t Size, TClock::time_point Deadline) override {
    if (!FUsable) return false;
    const bool Measured = C.Phase == THttpPhase::Sending;
    const auto Start = TClock::now();
    bool Graced = false;
    while (Size > 0) {
      if (!Graced) {
        if (const TClock::rep Since = S.StopSince.load()) {
          Graced = true;
          Deadline = std::min(Deadline, std::max(Start, TClock::time_point(TClock::duration(Since))) +
                                            TIdHTTPWebBrokerBridge::StopGrace);
        }
      }
      size_t Sent = 0;
      const TSocketStatus Status = SocketSend(C.Socket, Data, Size, Sent);
      if (Status == TSocketStatus::Ok) {
        if (Measured && C.StalledSince.load() != 0) C.PhaseBytes.fetch_add(Sent);
        Data += Sent;
        Size -= Sent;
        continue;
      }
      if (Status != TSocketStatus::TimedOut) return false;
      const auto Now = TClock::now();
      if (Now >= Deadline) return false;
      int Expected = wsBusy;
      if (!C.Wait.compare_exchange_strong(Expected, wsSending)) return false;
      const TSocketStatus Room = SocketWaitWritable(C.Socket, PollWait(Deadline, Now));
      Expected = wsSending;
      if (!C.Wait.compare_exchange_strong(Expected, wsBusy)) return false;
      // A wait that failed tells nothing of room: offered again at once, the answer would be
      // refused again and again until its deadline. It fails the connection instead.
      if (Room == TSocketStatus::Failed) return false;
      const bool Ready = Room == TSocketStatus::Ok;
      if (!Ready && Measured && C.StalledSince.load() == 0) {
        C.PhaseBytes.store(0);
        C.StalledSince.store(Now.time_since_epoch().count());
      }
    }
    return true;
  }
  void ShutdownSend() override { SocketShutdownSend(C.Socket); }
  bool EnterPhase(THttpPhase Phase, bool& Stopping) override { return S.EnterPhase(C, Phase, Stopping); }

  // Asked of the system only when a request needs them, once per connection.
  void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) override {
    if (!FAddressesKnown) {
      SocketLocalAddress(C.Socket, FLocalAddr, FLocalPort);
      SocketPeerAddress(C.Socket, FRemoteAddr);
      FAddressesKnown = true;
    }
    LocalAddr = FLocalAddr;
    LocalPort = FLocalPort;
    RemoteAddr = FRemoteAddr;
  }

private:
  // Ends the wait for input: false when the connection was displaced meanwhile. A displacer
  // that holds the connection only looks whether input has arrived, and lets go at once.
  bool ClaimInput() {
    for (;;) {
      int Expected = wsReceiving;
      if (C.Wait.compare_exchange_strong(Expected, wsBusy)) return true;
      if (Expected != wsClaimed) return false;
      std::this_thread::yield();
    }
  }

  static milliseconds PollWait(TClock::time_point Deadline, TClock::time_point Now) {
    return std::min(MaxPollWait, std::chrono::ceil<milliseconds>(Deadline - Now));
  }

  TIdHTTPWebBrokerBridge::TState& S;
  TConnection& C;
  bool FUsable = false;
  bool FFirstReceive = true;
  bool FAddressesKnown = false;
  std::string FLocalAddr;
  uint16_t FLocalPort = 0;
  std::string FRemoteAddr;
};

}  // namespace

void TIdHTTPWebBrokerBridge::TState::RunSession(TConnection& Conn) {
  TSocketChannel Channel(*this, Conn);
  ServeHttpConnection(Channel, THttpTimeouts{HeaderTimeout, ReadTimeout}, Handler);
}

TIdHTTPWebBrokerBridge::TIdHTTPWebBrokerBridge() = default;

TIdHTTPWebBrokerBridge::~TIdHTTPWebBrokerBridge() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TIdHTTPWebBrokerBridge::SetActive(bool AValue) {
  if (AValue == FActive) return;
  if (AValue) Activate();
  else Deactivate();
}

void TIdHTTPWebBrokerBridge::Activate() {
  if (!SocketStartup()) throw EIdSocketError(u"Cannot listen: the socket library is not available.");
  auto State = std::make_shared<TState>();
  State->ReadTimeout = FReadTimeout;
  State->HeaderTimeout = FHeaderTimeout;
  State->MaxConnections = FMaxConnections;
  State->Handler = FHandler;
  State->ReceiveHook = FReceiveHook;

  // Every address first, so that a bad one fails before anything listens.
  struct TWanted {
    std::string IP;
    bool V6;
    uint16_t Port;
    bool Optional;  // IPv6 on every address: skipped where the machine has no IPv6
  };
  std::vector<TWanted> Wanted;
  auto Everywhere = [&](uint16_t Port) {
    Wanted.push_back({{}, false, Port, false});
    Wanted.push_back({{}, true, Port, true});
  };
  if (FBindings.Count() == 0) Everywhere(FDefaultPort);
  for (const auto& B : FBindings.All()) {
    const uint16_t Port = B.Port ? B.Port : FDefaultPort;
    if (B.IP.empty()) {
      Everywhere(Port);
      continue;
    }
    bool V6 = false;
    if (!SocketParseAddress(B.IP, V6))
      throw EIdSocketError(Format(u"Cannot listen on %s: not an IP address.", {Utf8ToUtf16(B.IP)}));
    Wanted.push_back({B.IP, V6, Port, false});
  }
  // Each listener's entry is in the state before its socket listens, so that the state closes
  // the socket whatever fails after that (the port would stay taken otherwise).
  State->Listeners.reserve(Wanted.size());
  for (const auto& W : Wanted) {
    TState::TListener& Listener = State->Listeners.emplace_back();
    Listener.IP = W.IP;
    Listener.V6 = W.V6;
    TSocketError Error = TSocketError::None;
    std::string Message;
    const TSocketHandle L = SocketListen(W.IP, W.V6, W.Port, Error, Message);
    if (L == InvalidSocket) {
      State->Listeners.pop_back();
      if (W.Optional && Error != TSocketError::AddressInUse && Error != TSocketError::AccessDenied) continue;
      RaiseBindError(W.IP, W.Port, Error, Message);  // the state closes what listens already
    }
    Listener.Socket = L;
    // The connections' options, which they take over from the listener where the system passes
    // them on.
    SocketSetNoDelay(L);
    SocketSetSendBuffer(L, SendBufferSize);
    std::string Ignored;
    SocketLocalAddress(L, Ignored, Listener.Port);
  }
  // Each listener starts with one thread waiting in accept; that thread starts the spares.
  for (size_t I = 0; I < State->Listeners.size(); ++I) {
    {
      std::lock_guard<TSlimMutex> G(State->Lock);
      ++State->Listeners[I].Idle;
      ++State->Threads;
    }
    if (!State->Spawn(I)) {
      {
        std::lock_guard<TSlimMutex> G(State->Lock);
        --State->Listeners[I].Idle;
        --State->Threads;
      }
      State->Stop();
      throw EIdSocketError(u"Cannot listen: no thread for the listener.");
    }
  }
  FState = std::move(State);
  FActive = true;
}

void TIdHTTPWebBrokerBridge::Deactivate() {
  if (FState) {
    FState->Stop();
    FState.reset();
  }
  FActive = false;
}

int TIdHTTPWebBrokerBridge::ConnectionCount() const {
  if (!FState) return 0;
  std::lock_guard<TSlimMutex> G(FState->Lock);
  return FState->Admitted;
}

int TIdHTTPWebBrokerBridge::ThreadCount() const {
  if (!FState) return 0;
  std::lock_guard<TSlimMutex> G(FState->Lock);
  return FState->Threads;
}

int TIdHTTPWebBrokerBridge::WaitingThreadCount() const {
  if (!FState) return 0;
  std::lock_guard<TSlimMutex> G(FState->Lock);
  int Waiting = 0;
  for (const auto& L : FState->Listeners) Waiting += L.Idle;
  return Waiting;
}

std::vector<uint16_t> TIdHTTPWebBrokerBridge::ListeningPorts() const {
  std::vector<uint16_t> Ports;
  if (!FState) return Ports;
  for (const auto& L : FState->Listeners) Ports.push_back(L.Port);
  return Ports;
}
