// Answers to the server's file checks kept back while the files' digests
// are worked out on a few threads, then sent in the order the checks came.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "strbuf.h"

class FileSys;
class Rpc;

class CheckAhead {
 public:
  // The status of a file found to be a link, by name: null, sending no
  // answer, when it may not be followed. Called on this thread.
  typedef std::function<const char *(FileSys *f, const StrPtr &path, const StrPtr &type,
                                     const StrPtr &digest)>
      ByName;
  CheckAhead(Rpc *rpc, ByName byName);
  // Waits for the threads; answers not yet sent are dropped.
  ~CheckAhead();
  CheckAhead(const CheckAhead &) = delete;
  CheckAhead &operator=(const CheckAhead &) = delete;

  // Whether an answer is waiting.
  int Pending() const { return !queue.empty(); }
  // Takes f (a plain file named in its held directory, owned from here
  // on): the answer to the call being handled goes out once f has been
  // looked at and its digest compared with `digest`, with status "same",
  // "exists" or "missing" and the call's variables, as Client::Confirm
  // sends it. A link is left to ByName.
  void Check(FileSys *f, const StrPtr &path, const StrPtr &type, const StrPtr &digest,
             const StrPtr &confirm);
  // The answer `func` with the call's variables (and no status), in turn.
  void Answer(const char *func);
  // Sends every answer, waiting for the digests they need.
  void Drain();

  // Answers kept back at most; past them the oldest is waited for.
  // Six digest threads keep pace with the server's checks.
  enum { kThreads = 6, kWakeAt = 8, kMaxPending = 512 };

 private:
  struct Item {
    int check = 0;            // an answer with a status
    int ringed = 0;           // handed to the threads
    FileSys *file = nullptr;  // until the answer is sent
    StrBuf path, type, digest;
    const char *status = nullptr;  // the thread's result; null for a link
    std::atomic<int> done{0};      // set once status is written
    StrBuf func;
    StrBuf vars;  // the call's variables, as Keep wrote them
  };

  // A fresh item, or one whose answer was sent, emptied.
  std::unique_ptr<Item> NewItem();
  void Keep(Item *item, const char *func);
  void Send(Item *item);
  // Sends the answers at the front that are ready; with wait, the first
  // one too once its digest is done.
  void SendReady(int wait);
  void Work();
  // Looks at the item's file and sets its status and done.
  static void Examine(Item *item);

  Rpc *rpc;
  ByName byName;
  // The answers in order; touched by the calling thread only.
  std::deque<std::unique_ptr<Item>> queue;
  int sending = 0;
  std::vector<std::unique_ptr<Item>> spareItems;

  // Whether a thread may take an item, and the next one it takes (null
  // when none is ready); ring slots are written by the calling thread.
  Item *Take();

  // Checks handed to the threads: the calling thread fills ring slots and
  // advances `published`; a thread claims the next slot by advancing
  // `claimed`. A slot is filled again only once its answer has been sent
  // (`retired` counts them); the queue's bound keeps a slot free, and a
  // check that finds none is looked at on the calling thread.
  enum { kRing = 1024 };
  Item *ring[kRing] = {};
  std::atomic<long> published{0}, claimed{0};
  long retired = 0;  // ring items sent; the calling thread's

  // Sleeping and waking only: mu guards no item.
  std::mutex mu;
  std::condition_variable work, finished;
  std::atomic<int> stop{0};
  std::atomic<int> idle{0};     // threads asleep or about to be
  std::atomic<int> waiting{0};  // the caller sleeps until an item is done
  std::vector<std::thread> threads;
};
