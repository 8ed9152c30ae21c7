#pragma once

// How the process keeps its memory: called once, first thing in main, before any thread starts.
namespace MemoryUse {

// Every thread that starts a child or reads a listing would otherwise get a heap of its own, and
// what a large listing freed there stays with that heap: publish after publish the process grows.
// Two heaps keep it flat at the size of the largest publish.
void keepFlat();

} // namespace MemoryUse
