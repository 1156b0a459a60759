// Every executable of the programme takes `main` from the tarvo_console
// library; what it links besides (driver backend, clock) makes it what it is.
// This translation unit only gives each executable a source of its own.
