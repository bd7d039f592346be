#pragma once
// Asking pcscd, in a unit of its own: pcsc-lite's header has its own DWORD.

namespace zelvsc::devinst {

// True when pcscd answers a client now: a context, and a reader list (which
// may be empty).
bool PcscdAnswers();

}  // namespace zelvsc::devinst
