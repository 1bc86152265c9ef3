// How a service slot or an object word is declared: a small descriptor type per service,
// carrying its vector and slot (or its object word) and its C signature. The modules call
// through them (frame/hostcall.h); the stand-in host fills the same slots with functions of
// the same types, so the two sides cannot drift apart.
#pragma once

// A service of the host: slot N of service vector V.
#define ZOV_HOST_SERVICE(name, V, N, Ret, ...)          \
  struct name {                                          \
    static constexpr int vector = V;                     \
    static constexpr int slot = N;                       \
    using Fn = Ret (*)(__VA_ARGS__);                     \
  };                                                     \
  static_assert((V) >= 0 && (N) >= 0)

// A method of a host object: word W of the object, called with the object first.
#define ZOV_HOST_METHOD(name, Obj, W, Ret, ...)         \
  struct name {                                          \
    using Object = Obj;                                  \
    static constexpr int word = W;                       \
    using Fn = Ret (*)(Obj* __VA_OPT__(, ) __VA_ARGS__); \
  }

// A data word of a host object.
#define ZOV_HOST_WORD(name, Obj, W, Type) \
  struct name {                           \
    using Object = Obj;                   \
    static constexpr int word = W;        \
    using Value = Type;                   \
  }
