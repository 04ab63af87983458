# What the search page sends: its requests to the three hosts, the addresses
# its view loads, the messages it posts, and the names its saves write.
norvane_fuzz_target(page_request LIBS norvane_search)
norvane_fuzz_target(page_navigation LIBS norvane_search)
norvane_fuzz_target(bridge_message LIBS norvane_search)
norvane_fuzz_target(save_name LIBS norvane_search)
