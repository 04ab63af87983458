# What a user types into a search and the texts the search reads.
norvane_fuzz_target(simple_tokenizer)
norvane_fuzz_target(fts_search)
norvane_fuzz_target(match_marking)
