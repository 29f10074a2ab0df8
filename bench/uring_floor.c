/* The parallel I/O floor through io_uring instead of threads: the floor's per-file I/O (open,
 * size, 10-byte header, declared body, last 355 bytes, close) with N files in flight from one
 * thread, each file's next request submitted when its last one completes. Compared with the
 * thread-pool floor to choose the read-ahead's mechanism.
 *   uring_floor N DIR          (cc -O2 uring_floor.c -o uring_floor -luring; uses walk.h) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include "walk.h"

/* Every path is collected by the walk before any I/O starts; next_path is the next one a freed
   slot will open, and n_bytes sums the bytes that the reads actually returned. */
static char** paths;
static size_t n_paths, cap_paths, next_path;
static unsigned long long n_bytes;

static void collect(const char* path) {
  if (n_paths == cap_paths)
    paths = (char**)realloc(paths, (cap_paths = cap_paths ? 2 * cap_paths : 1024) * sizeof *paths);
  paths[n_paths++] = strdup(path);
}

/* A slot's step names the request it has in flight, so its completion tells the loop which request
   to queue next. */
enum step { OPEN, STAT, HEAD, BODY, TAIL, CLOSE };
struct slot {
  enum step step;
  int fd;
  struct statx st;
  unsigned char head[10], tail[355];
  unsigned char* body;
  size_t body_size;
};

/* Queues an open of the next path in this slot; returns 0 once all paths are handed out, so
   callers can count the slots still active. */
static int start(struct io_uring* ring, struct slot* s) {
  if (next_path >= n_paths) return 0;
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_openat(sqe, AT_FDCWD, paths[next_path++], O_RDONLY | O_CLOEXEC, 0);
  io_uring_sqe_set_data(sqe, s);
  s->step = OPEN;
  return 1;
}

int main(int argc, char** argv) {
  int depth = argc == 3 ? atoi(argv[1]) : 0;
  if (depth < 1 || depth > 256) {
    fprintf(stderr, "usage: uring_floor FILES DIR\n");
    return 2;
  }
  walk_dir(argv[2], collect);
  struct io_uring ring;
  if (io_uring_queue_init(2 * depth, &ring, 0) != 0) {
    perror("io_uring_queue_init");
    return 1;
  }
  struct slot* slots = (struct slot*)calloc((size_t)depth, sizeof *slots);
  int active = 0;
  /* Each slot starts with one open; active counts the slots that have a request outstanding. */
  for (int i = 0; i < depth; i++) active += start(&ring, &slots[i]);
  io_uring_submit(&ring);
  while (active > 0) {
    struct io_uring_cqe* cqe;
    if (io_uring_wait_cqe(&ring, &cqe) != 0) break;
    struct slot* s = (struct slot*)io_uring_cqe_get_data(cqe);
    int res = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    /* When a close completes, the slot takes the next path, or is retired from active when none is
       left. */
    if (s->step == CLOSE) {
      active -= start(&ring, s) ? 0 : 1;
      io_uring_submit(&ring);
      continue;
    }
    struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    enum step next = CLOSE;
    switch (s->step) {
      case OPEN:
        /* A failed open queues a no-op marked CLOSE, so its completion refills the slot without
           closing any descriptor. */
        if (res < 0) {
          io_uring_prep_nop(sqe);
          s->fd = -1;
          next = CLOSE;
          break;
        }
        s->fd = res;
        io_uring_prep_statx(sqe, s->fd, "", AT_EMPTY_PATH, STATX_SIZE, &s->st);
        next = STAT;
        break;
      case STAT:
        io_uring_prep_read(sqe, s->fd, s->head, 10, 0);
        next = HEAD;
        break;
      case HEAD:
        if (res > 0) n_bytes += (unsigned long long)res;
        if (res == 10 && s->head[0] == 'I' && s->head[1] == 'D' && s->head[2] == '3') {
          const unsigned char* h = s->head;
          /* The tag size is syncsafe, 7 bits per byte: for example, 00 00 02 01 gives 2<<7 | 1 =
             257 body bytes. */
          s->body_size = ((size_t)(h[6] & 0x7f) << 21) | ((h[7] & 0x7f) << 14) | ((h[8] & 0x7f) << 7) | (h[9] & 0x7f);
          s->body = (unsigned char*)malloc(s->body_size ? s->body_size : 1);
          io_uring_prep_read(sqe, s->fd, s->body, (unsigned)s->body_size, 10);
          next = BODY;
        } else {
          /* Files without an ID3 header skip the body and tail reads and go straight to close. */
          io_uring_prep_close(sqe, s->fd);
        }
        break;
      case BODY: {
        if (res > 0) n_bytes += (unsigned long long)res;
        free(s->body);
        /* The tail read starts 355 bytes before the end; a file shorter than that is read from
           offset 0. */
        long long at = (long long)s->st.stx_size - 355;
        io_uring_prep_read(sqe, s->fd, s->tail, 355, at < 0 ? 0 : (unsigned long long)at);
        next = TAIL;
        break;
      }
      case TAIL:
        if (res > 0) n_bytes += (unsigned long long)res;
        io_uring_prep_close(sqe, s->fd);
        break;
      case CLOSE: break;
    }
    /* Every request carries its slot as user data, and step records the request just queued. */
    io_uring_sqe_set_data(sqe, s);
    s->step = next;
    io_uring_submit(&ring);
  }
  printf("uring_floor: files=%zu bytes_read=%llu in_flight=%d\n", n_paths, n_bytes, depth);
  return 0;
}
