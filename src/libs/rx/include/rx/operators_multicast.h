// Sharing one run among several subscribers: publish() makes a connectable
// stream (connect() starts the one run), ref_count() connects on the first
// subscriber and disconnects when the last one leaves. Each connection uses a
// fresh subject, so a stream shared again after it ended runs again.
#pragma once

#include <memory>
#include <mutex>

#include "rx/observable.h"
#include "rx/subjects.h"

namespace rx {

template <class T>
class connectable_observable {
  struct state {
    explicit state(observable<T> s) : src(std::move(s)) {}
    observable<T> src;
    std::mutex m;
    std::shared_ptr<subjects::subject<T>> subj;
    composite_subscription connection;
    bool connected = false;
    std::size_t refs = 0;

    std::shared_ptr<subjects::subject<T>> current() {
      std::lock_guard<std::mutex> lock(m);
      if (!subj) subj = std::make_shared<subjects::subject<T>>();
      return subj;
    }
  };

 public:
  explicit connectable_observable(observable<T> src) : st_(std::make_shared<state>(std::move(src))) {}

  // Subscribing only joins; values flow once connected.
  template <class... A>
  composite_subscription subscribe(A&&... a) const {
    return as_observable().subscribe(std::forward<A>(a)...);
  }
  observable<T> as_observable() const {
    auto st = st_;
    return make_observable<T>([st](const subscriber<T>& dest) { st->current()->get_observable().subscribe(dest); });
  }

  // Starts the shared run (once); the returned subscription ends it.
  composite_subscription connect() const {
    auto st = st_;
    std::shared_ptr<subjects::subject<T>> subj;
    composite_subscription conn;
    {
      std::lock_guard<std::mutex> lock(st->m);
      if (st->connected) return st->connection;
      if (!st->subj) st->subj = std::make_shared<subjects::subject<T>>();
      subj = st->subj;
      st->connected = true;
      st->connection = conn;
    }
    std::weak_ptr<state> weak = st;
    conn.add([weak, subj] {
      if (auto s = weak.lock()) {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->subj == subj) {
          s->subj.reset();
          s->connected = false;
        }
      }
    });
    auto input = subj->get_subscriber();
    st->src.subscribe(make_subscriber<T>(
        conn, [input](T v) { input.on_next(std::move(v)); }, [input](error_ptr e) { input.on_error(e); },
        [input]() { input.on_completed(); }));
    return conn;
  }

  observable<T> ref_count() const {
    auto self = *this;
    return make_observable<T>([self](const subscriber<T>& dest) {
      auto st = self.st_;
      bool first;
      {
        std::lock_guard<std::mutex> lock(st->m);
        first = st->refs++ == 0;
      }
      dest.add([st] {
        composite_subscription conn;
        {
          std::lock_guard<std::mutex> lock(st->m);
          if (--st->refs > 0) return;
          conn = st->connection;
        }
        conn.unsubscribe();
      });
      self.as_observable().subscribe(dest);
      if (first) self.connect();
    });
  }

 private:
  std::shared_ptr<state> st_;
};

template <class T>
connectable_observable<T> observable<T>::publish() const {
  return connectable_observable<T>(*this);
}

}  // namespace rx
