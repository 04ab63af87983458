# What the search page sends: its requests to the three hosts, the addresses
# its view loads, the messages it posts, and the names its saves write.
norvane_fuzz_target(page_request)
norvane_fuzz_target(page_navigation)
norvane_fuzz_target(bridge_message)
norvane_fuzz_target(save_name)
