// Intrusive lists: the one append shared by every head/tail list of the engine (entities,
// bodies, entity hooks, triggers).
#pragma once

// Links `node` after `tail` (or as the only node of an empty list) and makes it the tail.
// Nodes with a `previous` field are doubly linked; the others singly.
template <typename Node>
void list_append(Node*& head, Node*& tail, Node* node) {
  node->next = nullptr;
  if constexpr (requires { node->previous; }) node->previous = tail;
  if (tail)
    tail->next = node;
  else
    head = node;
  tail = node;
}
