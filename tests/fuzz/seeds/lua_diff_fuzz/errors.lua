FernhollowDB = {
	["a"] = {1 2 3},
	[1] = 10, 20,
	x = 1, foo
}
