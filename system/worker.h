// A thread of a call's own beside the caller's, with the one lock and the
// one condition that the two share: the caller hands work over under the
// lock and wakes the thread; the thread waits on the condition for work or
// for the stop. It starts and ends within the call that owns it.
#pragma once

#include <pthread.h>

namespace uipack::sys {

class Worker {
  public:
    Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker() { stop(); }

    // Runs body(arg) on a new thread; false when none can be had (nothing
    // is left to release then). A worker stopped may be started again.
    bool start(void *(*body)(void *), void *arg) {
        pthread_mutex_init(&lock_, nullptr);
        pthread_cond_init(&changed_, nullptr);
        stopping_ = false;
        started_ = pthread_create(&thread_, nullptr, body, arg) == 0;
        if (!started_) {
            pthread_cond_destroy(&changed_);
            pthread_mutex_destroy(&lock_);
        }
        return started_;
    }
    bool started() const { return started_; }
    // Tells the thread to end, wakes it and waits for it. The owner calls it
    // before it releases anything that the thread may still use.
    void stop() {
        if (!started_)
            return;
        lock();
        stopping_ = true;
        wake();
        unlock();
        pthread_join(thread_, nullptr);
        pthread_cond_destroy(&changed_);
        pthread_mutex_destroy(&lock_);
        started_ = false;
    }

    void lock() { pthread_mutex_lock(&lock_); }
    void unlock() { pthread_mutex_unlock(&lock_); }
    // With the lock held: waits until woken, and holds it again.
    void wait() { pthread_cond_wait(&changed_, &lock_); }
    // With the lock held: wakes every side that waits.
    void wake() { pthread_cond_broadcast(&changed_); }
    // With the lock held: whether stop() was called.
    bool stopping() const { return stopping_; }

  private:
    bool started_ = false, stopping_ = false;
    pthread_t thread_;
    pthread_mutex_t lock_;
    pthread_cond_t changed_;
};

} // namespace uipack::sys
